// brimwell-render: runs an audio file through the plug-in library the way the
// player does, through nothing but its one exported entry.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numerics/sample_quantiser.h"
#include "brimwell_version.h"
#include "settings/settings_file.h"
#include "tools/settings_fields.h"
#include "tools/tool_support.h"
#include "player/winamp_dsp.h"
#include "tools/demo_signal.h"

namespace {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
    kExitPlugin = 4,
};

constexpr long kDefaultBlockFrames = 576;
constexpr long kMaxBlockFrames = 1048576;
// Frames times channels of one block; keeps the buffer within 64 MB.
constexpr long kMaxBlockSamples = 1L << 24;
constexpr int kFlushSilenceBeyondInputSeconds = 10;
// Samples per read from the input and per write to the output: the plug-in
// still gets its blocks of --block frames, but the files see few large
// calls instead of one per block.
constexpr long kIoChunkSamples = 1L << 17;
using tools::fail;
constexpr char kPluginFileName[] = "dsp_brimwell.so";
// The name that stands for standard input as INPUT and standard output as OUTPUT.
constexpr char kStandardStream[] = "-";
// The chain delays by the limiter's look-ahead (255 frames) and, while the
// FFT equaliser runs, by its linear-phase delay (12286 frames). The
// limiter's frames are swallowed: the plug-in returns that many fewer at the
// start, so its output already lines up with the input there. The
// equaliser's come out as leading frames before the first input frame, and
// those are what --align drops. The renderer sees the plug-in only through
// its export, so this comes from the settings record; the alignment test
// checks it against the real plug-in.
constexpr sf_count_t kFftEqualiserLeadFrames = 12286;

using Clock = std::chrono::steady_clock;

const char kHelp[] =
    "Usage: brimwell-render [options] INPUT OUTPUT\n"
    "       brimwell-render [options] --demo OUTPUT\n"
    "An INPUT of - reads standard input, an OUTPUT of - writes standard output\n"
    "(name its format with --type).\n"
    "\n"
    "Runs INPUT through the Brimwell plug-in exactly as the player does (header,\n"
    "module 0, init, the sample entry on consecutive blocks, quit) and writes the\n"
    "frames it returns to OUTPUT. Any format libsndfile reads is accepted; the\n"
    "output format follows OUTPUT's extension (.wav, .flac, .aiff, .ogg, .caf, ...),\n"
    "as 16-bit PCM where the format has it. The plug-in receives 16-bit samples\n"
    "with the file's channel count and sample rate (it processes stereo only).\n"
    "\n"
    "Options:\n"
    "  --block FRAMES   frames per call of the sample entry (default 576, at most\n"
    "                   1048576); the last block may be shorter\n"
    "  --settings FILE  render with FILE as the plug-in's settings file; FILE is\n"
    "                   left unchanged (without this option the QELTA.cfg beside\n"
    "                   the plug-in is used and rewritten at quit, as in the player)\n"
    "  --set NAME=VALUE render with this settings field changed (repeatable;\n"
    "                   the names and values of brimwell-config set), starting\n"
    "                   from the --settings file or else the defaults; no file\n"
    "                   of yours is written\n"
    "  -t, --type TYPE  the output format by extension name (wav, flac, ogg, ...),\n"
    "                   whatever OUTPUT is called; needed for standard output\n"
    "  --align          remove the chain's delay: drop it at the start and flush\n"
    "                   it at the end, so the output lines up with the input\n"
    "                   frame for frame and has its length (implies --flush)\n"
    "  --plugin PATH    the plug-in library to load (default: dsp_brimwell.so in\n"
    "                   the directory above this program's own, else, as\n"
    "                   installed, in " BRIMWELL_INSTALLED_PLUGIN_DIR " from this program's)\n"
    "  --flush          after the input, feed silence until the output is as long\n"
    "                   as the input, then cut it to that length (otherwise the\n"
    "                   limiter's and equaliser's delays swallow the end)\n"
    "  --demo           use a built-in 8-second test signal instead of INPUT\n"
    "  --version        print the version and exit\n"
    "  -h, --help       show this text\n"
    "\n"
    "A progress bar is drawn on stderr when it is a terminal; a summary line goes\n"
    "to stdout (to stderr when the audio goes to stdout), and says when the\n"
    "plug-in passed the audio through unprocessed. OUTPUT is written to a\n"
    "temporary file beside it and renamed into place only when complete;\n"
    "standard output gets the finished file.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage error (unknown option, bad --block, --set or --type value, wrong\n"
    "     operands, standard output without --type)\n"
    "  2  input error (INPUT or the --settings file cannot be read or used)\n"
    "  3  output error (unknown output format, OUTPUT cannot be written)\n"
    "  4  plug-in error (the library does not load, lacks the entry, its init\n"
    "     fails, or it returns an impossible frame count)\n";

// --- Cleanup on a signal: the temporary output and the private copy. ---

char interruptTempOutput[4096];
char interruptTempInput[4096];
char interruptPrivateDir[4096];
char interruptPrivateFiles[2][4096];

void removeOnInterrupt(int signalNumber) {
    if (interruptTempOutput[0] != '\0') unlink(interruptTempOutput);
    if (interruptTempInput[0] != '\0') unlink(interruptTempInput);
    for (const char* path : interruptPrivateFiles)
        if (path[0] != '\0') unlink(path);
    if (interruptPrivateDir[0] != '\0') rmdir(interruptPrivateDir);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void rememberForInterrupt(char* slot, const std::string& path) {
    if (path.size() < sizeof interruptTempOutput) {
        std::memcpy(slot, path.c_str(), path.size() + 1);
    }
}

// A crash inside the plug-in counts too: no half-written output may remain.
void installInterruptCleanup() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGABRT})
        signal(signalNumber, removeOnInterrupt);
}

// --- Options. ---

int majorFormatFor(std::string extension);

struct Options {
    long blockFrames = kDefaultBlockFrames;
    std::string settingsFile;
    std::string pluginPath;
    std::vector<tools::Assignment> assignments;  // --set, in order
    std::string type;                            // --type, lower case
    bool flush = false;
    bool align = false;
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string input;
    std::string output;
};

bool parseBlockFrames(const char* text, long* frames) {
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > kMaxBlockFrames) return false;
    *frames = static_cast<long>(value);
    return true;
}

// Parses the command line; on a usage error prints it and returns false.
bool parseOptions(int argc, char** argv, Options* options) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasInlineValue = false;
        if (size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasInlineValue = true;
        }
        auto takeValue = [&](std::string* destination) {
            if (hasInlineValue) {
                *destination = value;
                return true;
            }
            if (i + 1 >= argc) {
                fail(kExitUsage, "%s needs a value (see --help)", name.c_str());
                return false;
            }
            *destination = argv[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            options->help = true;
        } else if (name == "--version" && !hasInlineValue) {
            options->version = true;
        } else if (name == "--flush" && !hasInlineValue) {
            options->flush = true;
        } else if (name == "--align" && !hasInlineValue) {
            options->align = true;
        } else if (name == "--set") {
            std::string text, error;
            if (!takeValue(&text)) return false;
            tools::Assignment assignment;
            if (!tools::parseAssignment(text, &assignment, &error)) {
                fail(kExitUsage, "--set: %s", error.c_str());
                return false;
            }
            options->assignments.push_back(assignment);
        } else if (name == "-t" || name == "--type") {
            if (!takeValue(&options->type)) return false;
            for (char& c : options->type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (majorFormatFor(options->type) == 0) {
                fail(kExitUsage, "unknown output type \"%s\": use wav, flac, aiff, ogg or another extension",
                     options->type.c_str());
                return false;
            }
        } else if (name == "--demo" && !hasInlineValue) {
            options->demo = true;
        } else if (name == "--block") {
            std::string text;
            if (!takeValue(&text)) return false;
            if (!parseBlockFrames(text.c_str(), &options->blockFrames)) {
                fail(kExitUsage, "--block wants a whole number of frames from 1 to %ld, not \"%s\"", kMaxBlockFrames,
                     text.c_str());
                return false;
            }
        } else if (name == "--settings") {
            if (!takeValue(&options->settingsFile)) return false;
            if (options->settingsFile.empty()) {
                fail(kExitUsage, "--settings needs a file name");
                return false;
            }
        } else if (name == "--plugin") {
            if (!takeValue(&options->pluginPath)) return false;
            if (options->pluginPath.empty()) {
                fail(kExitUsage, "--plugin needs a file name");
                return false;
            }
        } else {
            fail(kExitUsage, "unknown option \"%s\" (see --help)", argument.c_str());
            return false;
        }
    }
    if (options->help || options->version) return true;
    size_t wanted = options->demo ? 1 : 2;
    if (operands.size() != wanted) {
        if (options->demo)
            fail(kExitUsage, "--demo takes only OUTPUT (see --help)");
        else
            fail(kExitUsage, "expected INPUT and OUTPUT (see --help)");
        return false;
    }
    if (!options->demo) options->input = operands[0];
    options->output = operands.back();
    if (options->output == kStandardStream && options->type.empty()) {
        fail(kExitUsage, "standard output needs --type (e.g. -t wav): there is no extension to name the format");
        return false;
    }
    return true;
}

// --- Files and directories. ---

std::string errorText() { return std::strerror(errno); }

using tools::baseName;
using tools::parentDirectory;

// Where the default plug-in may be, in order: the build tree's layout
// (build/dsp_brimwell.so for build/tools/brimwell-render), then the installed
// one (<prefix>/lib/brimwell/dsp_brimwell.so for <prefix>/bin/brimwell-render).
// Empty when this program's own location is unknown.
std::vector<std::string> defaultPluginPaths() {
    std::vector<char> buffer(4096);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size() - 1) return {};
    const std::string directory = parentDirectory(std::string(buffer.data(), static_cast<size_t>(length)));
    // The installed directory relative to this program's, with its leading
    // "../" taken off lexically so that messages show a plain path.
    std::string base = directory;
    std::string relative = BRIMWELL_INSTALLED_PLUGIN_DIR;
    while (relative.compare(0, 3, "../") == 0) {
        base = parentDirectory(base);
        relative.erase(0, 3);
    }
    return {parentDirectory(directory) + "/" + kPluginFileName, base + "/" + relative + "/" + kPluginFileName};
}

bool isRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Where private and temporary files go: $TMPDIR, else /tmp.
std::string temporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

// Writes all of `size` bytes to `descriptor`; false with errno set on failure.
bool writeAll(int descriptor, const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t put = write(descriptor, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Copies everything readable from `source` to `target`; false on failure,
// with errno set and `readFailed` telling which side failed.
bool copyDescriptor(int source, int target, bool* readFailed) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *readFailed = true;
            return false;
        }
        if (got == 0) return true;
        if (!writeAll(target, buffer.data(), static_cast<size_t>(got))) {
            *readFailed = false;
            return false;
        }
    }
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode, std::string* error) {
    int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        *error = "cannot read " + from + ": " + errorText();
        return false;
    }
    struct stat status;
    if (fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "cannot read " + from + ": not a regular file";
        close(source);
        return false;
    }
    int target = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (target < 0) {
        *error = "cannot create " + to + ": " + errorText();
        close(source);
        return false;
    }
    bool readFailed = false;
    bool ok = copyDescriptor(source, target, &readFailed);
    if (!ok) *error = (readFailed ? "cannot read " + from : "cannot write " + to) + ": " + errorText();
    close(source);
    if (close(target) != 0 && ok) {
        *error = "cannot write " + to + ": " + errorText();
        ok = false;
    }
    return ok;
}

// A fresh private directory holding a copy of the plug-in and of a settings
// file named QELTA.cfg: the library finds its settings beside itself, and the
// user's file is only ever read. Removed with everything in it.
class PrivatePluginCopy {
public:
    PrivatePluginCopy() = default;
    PrivatePluginCopy(const PrivatePluginCopy&) = delete;
    PrivatePluginCopy& operator=(const PrivatePluginCopy&) = delete;
    ~PrivatePluginCopy() { remove(); }

    // The settings are `settingsFile` (none: the defaults) with `assignments`
    // applied; `record` receives them as the plug-in will read them. Returns
    // an exit code: kExitOk with `pluginCopy` set, or the failure's code.
    int prepare(const std::string& pluginPath, const std::string& settingsFile,
                const std::vector<tools::Assignment>& assignments, SettingsRecord* record, std::string* pluginCopy) {
        std::string pattern = temporaryDirectory() + "/brimwell-render-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return fail(kExitPlugin, "cannot create a private directory from %s: %s", pattern.c_str(),
                        errorText().c_str());
        directory_ = name.data();
        rememberForInterrupt(interruptPrivateDir, directory_);

        std::string settingsCopy = directory_ + "/" + kSettingsFileName;
        rememberForInterrupt(interruptPrivateFiles[0], settingsCopy);
        std::string error;
        if (!settingsFile.empty()) {
            // The file as it is, read as the plug-in reads it.
            if (!copyFile(settingsFile, settingsCopy, 0600, &error))
                return fail(kExitInput, "settings file: %s", error.c_str());
            std::memset(record, 0, sizeof *record);
            int32_t result = ReadSettingsFile(settingsCopy.c_str(), record);
            if (result != kReadOk)
                return fail(kExitInput, "settings file %s %s", settingsFile.c_str(),
                            tools::describeSettingsReadResult(result));
        } else {
            *record = DefaultSettingsRecord();
        }
        if (!assignments.empty() || settingsFile.empty()) {
            for (const tools::Assignment& assignment : assignments) tools::applyAssignment(assignment, record);
            if (WriteSettingsFile(settingsCopy.c_str(), record) != kWriteOk)
                return fail(kExitPlugin, "cannot write the private settings file %s", settingsCopy.c_str());
        }

        *pluginCopy = directory_ + "/" + kPluginFileName;
        rememberForInterrupt(interruptPrivateFiles[1], *pluginCopy);
        if (!copyFile(pluginPath, *pluginCopy, 0700, &error)) return fail(kExitPlugin, "plug-in: %s", error.c_str());
        return kExitOk;
    }

private:
    void remove() {
        if (directory_.empty()) return;
        if (DIR* listing = opendir(directory_.c_str())) {
            while (dirent* entry = readdir(listing)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") unlink((directory_ + "/" + name).c_str());
            }
            closedir(listing);
        }
        if (rmdir(directory_.c_str()) != 0)
            fail(kExitOk, "warning: could not remove %s: %s", directory_.c_str(), errorText().c_str());
        interruptPrivateDir[0] = interruptPrivateFiles[0][0] = interruptPrivateFiles[1][0] = '\0';
        directory_.clear();
    }

    std::string directory_;
};

// --- Audio files. ---

std::string lowerExtension(const std::string& path) {
    std::string base = baseName(path);
    size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = base.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The libsndfile container named by an output extension or --type (lower
// case), or 0.
int majorFormatFor(std::string extension) {
    if (extension == "opus") return SF_FORMAT_OGG;
    if (extension == "mp3") return SF_FORMAT_MPEG;
    if (extension == "aif") extension = "aiff";
    if (extension == "ogg") extension = "oga";
    if (extension == "wave") extension = "wav";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info;
        std::memset(&info, 0, sizeof info);
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension != nullptr &&
            extension == info.extension)
            return info.format == SF_FORMAT_RAW ? 0 : info.format;
    }
    return 0;
}

// The libsndfile format for an output extension or --type: the container
// libsndfile names by it, 16-bit PCM where it takes it, otherwise its codec.
bool outputFormatFor(const std::string& extension, int channels, int sampleRate, int* format) {
    const int major = majorFormatFor(extension);
    if (major == 0) return false;
    int preferredSubtype = SF_FORMAT_PCM_16;
    if (extension == "opus") preferredSubtype = SF_FORMAT_OPUS;
    if (extension == "mp3") preferredSubtype = SF_FORMAT_MPEG_LAYER_III;
    std::vector<int> subtypes = {preferredSubtype, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info;
        std::memset(&info, 0, sizeof info);
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0) subtypes.push_back(info.format);
    }
    for (int subtype : subtypes) {
        SF_INFO candidate;
        std::memset(&candidate, 0, sizeof candidate);
        candidate.channels = channels;
        candidate.samplerate = sampleRate;
        candidate.format = major | subtype;
        if (sf_format_check(&candidate)) {
            *format = candidate.format;
            return true;
        }
    }
    return false;
}

// OUTPUT while it is written: a temporary file beside it, renamed over it
// only when complete; removed if the run fails. For standard output the
// temporary file lies in the temporary directory and is copied out when
// complete: a pipe cannot seek, and WAV and most other containers write
// their header last, so nothing is streamed before the file is finished
// (and a failed run writes nothing).
class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() {
        if (file_ != nullptr) sf_close(file_);
        if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
        interruptTempOutput[0] = '\0';
    }

    int open(const std::string& output, int format, int channels, int sampleRate) {
        finalPath_ = output;
        toStandardOutput_ = output == kStandardStream;
        struct stat existing;
        mode_t mode = 0600;
        std::string pattern = parentDirectory(output) + "/." + baseName(output) + ".XXXXXX.part";
        if (toStandardOutput_) {
            finalPath_ = "standard output";
            pattern = temporaryDirectory() + "/brimwell-render-XXXXXX.part";
        } else if (stat(output.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) return fail(kExitOutput, "output %s is a directory", output.c_str());
            mode = existing.st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int descriptor = mkstemps(name.data(), 5);
        if (descriptor < 0)
            return fail(kExitOutput, "cannot write output %s: %s", finalPath_.c_str(), errorText().c_str());
        temporaryPath_ = name.data();
        rememberForInterrupt(interruptTempOutput, temporaryPath_);
        fchmod(descriptor, mode);
        close(descriptor);

        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        info.channels = channels;
        info.samplerate = sampleRate;
        info.format = format;
        file_ = sf_open(temporaryPath_.c_str(), SFM_WRITE, &info);
        if (file_ == nullptr)
            return fail(kExitOutput, "cannot write output %s: %s", finalPath_.c_str(), sf_strerror(nullptr));
        channels_ = channels;
        pending_.reserve(static_cast<size_t>(std::max<long>(kIoChunkSamples, channels)));
        return kExitOk;
    }

    // Collects frames and writes them in large pieces; false once a write failed.
    bool write(const int16_t* samples, sf_count_t frames) {
        pending_.insert(pending_.end(), samples, samples + frames * channels_);
        return pending_.size() < static_cast<size_t>(kIoChunkSamples) || writePending();
    }
    std::string lastError() const { return file_ ? sf_strerror(file_) : "not open"; }

    // Writes what is collected, finishes the file and puts it in place.
    int commit() {
        if (!writePending())
            return fail(kExitOutput, "writing %s failed: %s", finalPath_.c_str(), lastError().c_str());
        int closeResult = sf_close(file_);
        file_ = nullptr;
        if (closeResult != 0)
            return fail(kExitOutput, "cannot finish output %s: %s", finalPath_.c_str(), sf_error_number(closeResult));
        if (toStandardOutput_) return copyToStandardOutput();
        // The data must be on disk before the name points at it.
        int descriptor = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
        bool synced = descriptor >= 0 && fsync(descriptor) == 0;
        if (descriptor >= 0) close(descriptor);
        if (!synced) return fail(kExitOutput, "cannot finish output %s: %s", finalPath_.c_str(), errorText().c_str());
        if (rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0)
            return fail(kExitOutput, "cannot put output in place as %s: %s", finalPath_.c_str(), errorText().c_str());
        temporaryPath_.clear();
        interruptTempOutput[0] = '\0';
        return kExitOk;
    }

private:
    int copyToStandardOutput() {
        int descriptor = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return fail(kExitOutput, "cannot read back the finished output: %s", errorText().c_str());
        bool readFailed = false;
        bool copied = copyDescriptor(descriptor, STDOUT_FILENO, &readFailed);
        close(descriptor);
        if (!copied)
            return fail(kExitOutput, "%s: %s", readFailed ? "cannot read back the finished output"
                                                          : "writing standard output failed",
                        errorText().c_str());
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        interruptTempOutput[0] = '\0';
        return kExitOk;
    }

    bool writePending() {
        const sf_count_t frames = static_cast<sf_count_t>(pending_.size()) / channels_;
        const bool written = frames == 0 || sf_writef_short(file_, pending_.data(), frames) == frames;
        pending_.clear();
        return written;
    }

    std::string finalPath_;
    std::string temporaryPath_;
    bool toStandardOutput_ = false;
    SNDFILE* file_ = nullptr;
    int channels_ = 1;
    std::vector<int16_t> pending_;
};

// Standard input, read to its end into a temporary file first: libsndfile
// needs to seek in most formats, which a pipe cannot.
class SpooledInput {
public:
    SpooledInput() = default;
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    ~SpooledInput() {
        if (!path_.empty()) unlink(path_.c_str());
        interruptTempInput[0] = '\0';
    }

    int spool() {
        std::string pattern = temporaryDirectory() + "/brimwell-render-input-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int descriptor = mkstemp(name.data());
        if (descriptor < 0)
            return fail(kExitInput, "cannot keep standard input in %s: %s", pattern.c_str(), errorText().c_str());
        path_ = name.data();
        rememberForInterrupt(interruptTempInput, path_);
        bool readFailed = false;
        bool copied = copyDescriptor(STDIN_FILENO, descriptor, &readFailed);
        int error = errno;
        close(descriptor);
        if (!copied)
            return fail(kExitInput, "%s: %s", readFailed ? "reading standard input failed" : "cannot keep standard input",
                        std::strerror(error));
        return kExitOk;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Where the frames come from: an audio file or the demo signal.
class AudioSource {
public:
    AudioSource() = default;
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;
    ~AudioSource() {
        if (file_ != nullptr) sf_close(file_);
    }

    // Opens `path`, called `name` in messages.
    int openFile(const std::string& path, const std::string& name) {
        path_ = name;
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        file_ = sf_open(path.c_str(), SFM_READ, &info);
        if (file_ == nullptr) return fail(kExitInput, "cannot read input %s: %s", name.c_str(), sf_strerror(nullptr));
        if (info.channels < 1 || info.samplerate < 1)
            return fail(kExitInput, "input %s has %d channels at %d Hz", name.c_str(), info.channels, info.samplerate);
        channels_ = info.channels;
        sampleRate_ = info.samplerate;
        // 16-bit and 8-bit PCM come back exact from libsndfile's own short
        // reading; everything else is read normalised and rounded here.
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        readsShortsDirectly_ = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
        knownFrames_ = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
        return kExitOk;
    }

    void openDemo() {
        demo_ = demo::demoSignal();
        path_ = "the demo signal";
        channels_ = demo::kChannels;
        sampleRate_ = demo::kSampleRate;
        knownFrames_ = demo::kFrames;
    }

    // Reads up to `frames` frames; fewer only at the end. -1 on a read error.
    sf_count_t read(int16_t* destination, sf_count_t frames) {
        if (file_ == nullptr) {
            sf_count_t available = static_cast<sf_count_t>(demo_.size()) / channels_ - position_;
            sf_count_t take = std::min(frames, available);
            std::copy_n(demo_.begin() + position_ * channels_, take * channels_, destination);
            position_ += take;
            return take;
        }
        sf_count_t total = 0;
        while (total < frames) {
            if (chunkPosition_ == chunkFrames_) {
                if (ended_) break;
                if (!fillChunk()) return -1;
                if (chunkFrames_ == 0) break;
            }
            const sf_count_t take = std::min(frames - total, chunkFrames_ - chunkPosition_);
            std::copy_n(chunk_.begin() + chunkPosition_ * channels_, take * channels_, destination + total * channels_);
            chunkPosition_ += take;
            total += take;
        }
        return total;
    }

    // Full scale 1.0 is 32768, so 16-bit files come back exactly; beyond full
    // scale clips, NaN is silence: the plug-in adapters' rule.
    static int16_t toSixteenBits(float sample) { return QuantiseSample(sample); }

    std::string lastError() const { return file_ ? sf_strerror(file_) : "no error"; }
    const std::string& name() const { return path_; }
    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    sf_count_t knownFrames() const { return knownFrames_; }

private:
    // Reads the next large piece of the file into chunk_; false on a read error.
    bool fillChunk() {
        const sf_count_t wanted = std::max<sf_count_t>(1, kIoChunkSamples / channels_);
        chunk_.resize(static_cast<size_t>(wanted) * static_cast<size_t>(channels_));
        chunkPosition_ = 0;
        chunkFrames_ = 0;
        sf_count_t total = 0;
        if (readsShortsDirectly_) {
            while (total < wanted) {
                sf_count_t got = sf_readf_short(file_, chunk_.data() + total * channels_, wanted - total);
                if (got <= 0) break;
                total += got;
            }
        } else {
            // libsndfile's own float-to-short reading does not scale float
            // files, so other formats are read normalised and brought to 16
            // bits here.
            scratch_.resize(chunk_.size());
            while (total < wanted) {
                sf_count_t got = sf_readf_float(file_, scratch_.data() + total * channels_, wanted - total);
                if (got <= 0) break;
                total += got;
            }
            for (sf_count_t i = 0; i < total * channels_; ++i) chunk_[static_cast<size_t>(i)] = toSixteenBits(scratch_[static_cast<size_t>(i)]);
        }
        if (total < wanted) {
            if (sf_error(file_) != SF_ERR_NO_ERROR) return false;
            ended_ = true;
        }
        chunkFrames_ = total;
        return true;
    }

    std::string path_;
    SNDFILE* file_ = nullptr;
    std::vector<int16_t> demo_;
    std::vector<float> scratch_;
    std::vector<int16_t> chunk_;  // read ahead from the file
    sf_count_t chunkFrames_ = 0;
    sf_count_t chunkPosition_ = 0;
    bool ended_ = false;
    sf_count_t position_ = 0;
    bool readsShortsDirectly_ = false;
    int channels_ = 0;
    int sampleRate_ = 0;
    sf_count_t knownFrames_ = 0;
};

// --- The plug-in, driven as the player drives it. ---

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary() {
        quit();
        if (library_ != nullptr) dlclose(library_);
    }

    int load(std::string path) {
        // Without a slash dlopen would search the library path, not this directory.
        if (path.find('/') == std::string::npos) path = "./" + path;
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            const char* reason = dlerror();
            return fail(kExitPlugin, "cannot load the plug-in: %s", reason ? reason : path.c_str());
        }
        auto getHeader = reinterpret_cast<GetHeaderEntry>(dlsym(library_, "winampDSPGetHeader2"));
        if (getHeader == nullptr)
            return fail(kExitPlugin, "%s is not a DSP plug-in: it has no winampDSPGetHeader2", path.c_str());
        winampDSPHeader* header = getHeader();
        if (header == nullptr) return fail(kExitPlugin, "the plug-in's winampDSPGetHeader2 returned no header");
        if (header->version != kDspHeaderVersion)
            return fail(kExitPlugin, "the plug-in's header has version 0x%x, not 0x%x", header->version,
                        kDspHeaderVersion);
        module_ = header->getModule != nullptr ? header->getModule(0) : nullptr;
        if (module_ == nullptr) return fail(kExitPlugin, "the plug-in offers no module 0");
        if (module_->Init == nullptr || module_->ModifySamples == nullptr || module_->Quit == nullptr)
            return fail(kExitPlugin, "the plug-in's module 0 lacks an init, sample or quit entry");
        return kExitOk;
    }

    int init() {
        module_->hwndParent = nullptr;
        module_->hDllInstance = library_;
        initCalled_ = true;
        int32_t result = module_->Init(module_);
        if (result != 0) return fail(kExitPlugin, "the plug-in's init failed (it returned %d)", result);
        return kExitOk;
    }

    int32_t modifySamples(int16_t* samples, int32_t frames, int32_t channels, int32_t sampleRate) {
        return module_->ModifySamples(module_, samples, frames, 16, channels, sampleRate);
    }

    // The player calls quit after every init, a failed one included.
    void quit() {
        if (!initCalled_) return;
        initCalled_ = false;
        module_->Quit(module_);
    }

private:
    void* library_ = nullptr;
    winampDSPModule* module_ = nullptr;
    bool initCalled_ = false;
};

// --- Progress and summary. ---

class ProgressBar {
public:
    ProgressBar(sf_count_t totalFrames, int sampleRate)
        : enabled_(isatty(STDERR_FILENO) == 1 && totalFrames > 0), total_(totalFrames), sampleRate_(sampleRate) {}

    void update(sf_count_t done) {
        if (!enabled_) return;
        int percent = static_cast<int>(std::min<sf_count_t>(done, total_) * 100 / total_);
        if (percent == shownPercent_) return;
        shownPercent_ = percent;
        constexpr int kWidth = 40;
        char bar[kWidth + 1];
        int filled = percent * kWidth / 100;
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar, percent, static_cast<double>(done) / sampleRate_,
                     static_cast<double>(total_) / sampleRate_);
        std::fflush(stderr);
    }

    void finish() {
        if (!enabled_ || shownPercent_ < 0) return;
        std::fprintf(stderr, "\r%70s\r", "");
        std::fflush(stderr);
    }

private:
    bool enabled_;
    sf_count_t total_;
    int sampleRate_;
    int shownPercent_ = -1;
};

std::string describePeaks(const std::vector<int>& peaks) {
    std::string text;
    for (size_t channel = 0; channel < peaks.size(); ++channel) {
        char label[32];
        if (peaks.size() == 2)
            std::snprintf(label, sizeof label, "%s", channel == 0 ? "L" : "R");
        else
            std::snprintf(label, sizeof label, "ch%zu", channel + 1);
        char level[64];
        if (peaks[channel] == 0)
            std::snprintf(level, sizeof level, "-inf dBFS");
        else
            std::snprintf(level, sizeof level, "%.2f dBFS", 20.0 * std::log10(peaks[channel] / 32768.0));
        char part[128];
        std::snprintf(part, sizeof part, "%s%s %s (%d)", channel == 0 ? "" : ", ", label, level, peaks[channel]);
        text += part;
    }
    return text;
}

// --- The render. ---

struct RenderTotals {
    sf_count_t framesIn = 0;
    sf_count_t framesOut = 0;
    std::vector<int> peaks;
    double pluginSeconds = 0;
};

class Renderer {
public:
    // `skipFrames`: output frames dropped at the start (the leading frames, for --align).
    Renderer(const Options& options, AudioSource& source, PluginLibrary& plugin, TemporaryOutput& output,
             sf_count_t skipFrames)
        : options_(options), source_(source), plugin_(plugin), output_(output),
          flushes_(options.flush || options.align), skipRemaining_(skipFrames),
          channels_(source.channels()),
          capacityFrames_(2 * options.blockFrames),  // room for a plug-in that returns more, as the player gives
          buffer_(static_cast<size_t>(capacityFrames_) * static_cast<size_t>(source.channels())) {
        totals_.peaks.assign(static_cast<size_t>(channels_), 0);
    }

    int run() {
        ProgressBar progress(source_.knownFrames(), source_.sampleRate());
        for (;;) {
            sf_count_t frames = source_.read(buffer_.data(), options_.blockFrames);
            if (frames < 0) {
                progress.finish();
                return fail(kExitInput, "reading %s failed: %s", source_.name().c_str(), source_.lastError().c_str());
            }
            if (frames == 0) break;
            totals_.framesIn += frames;
            if (int code = processBlock(frames); code != kExitOk) {
                progress.finish();
                return code;
            }
            progress.update(totals_.framesIn);
        }
        progress.finish();
        return flushes_ ? flush() : kExitOk;
    }

    const RenderTotals& totals() const { return totals_; }

private:
    int processBlock(sf_count_t frames) {
        Clock::time_point start = Clock::now();
        int32_t produced = plugin_.modifySamples(buffer_.data(), static_cast<int32_t>(frames), channels_,
                                                 source_.sampleRate());
        totals_.pluginSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (produced < 0 || produced > capacityFrames_)
            return fail(kExitPlugin, "the plug-in returned %d frames for a block of %lld", produced,
                        static_cast<long long>(frames));
        return deliver(buffer_.data(), produced);
    }

    // Writes produced frames, after dropping any still to skip; with --flush,
    // never past the input's length so far (frames beyond it wait, and are
    // dropped if the input ends first).
    int deliver(const int16_t* samples, sf_count_t frames) {
        const sf_count_t skipped = std::min(frames, skipRemaining_);
        skipRemaining_ -= skipped;
        samples += skipped * channels_;
        frames -= skipped;
        if (!flushes_) return writeOut(samples, frames);
        pending_.insert(pending_.end(), samples, samples + frames * channels_);
        sf_count_t pendingFrames = static_cast<sf_count_t>(pending_.size()) / channels_;
        sf_count_t take = std::min(pendingFrames, totals_.framesIn - totals_.framesOut);
        if (take <= 0) return kExitOk;
        int code = writeOut(pending_.data(), take);
        pending_.erase(pending_.begin(), pending_.begin() + take * channels_);
        return code;
    }

    int writeOut(const int16_t* samples, sf_count_t frames) {
        measurePeaks(samples, frames * channels_);
        if (!output_.write(samples, frames))
            return fail(kExitOutput, "writing %s failed: %s", options_.output.c_str(), output_.lastError().c_str());
        totals_.framesOut += frames;
        return kExitOk;
    }

    // Largest magnitude per channel. Where the channel count divides the
    // lane count, the samples are scanned as lanes of highs and lows (lane j
    // holds channel j mod channels), eight lanes to a vector register.
    void measurePeaks(const int16_t* samples, sf_count_t count) {
        constexpr int kLanes = 16;
        sf_count_t i = 0;
        if (kLanes % channels_ == 0 && count >= kLanes) {
            alignas(16) int16_t highs[kLanes];
            alignas(16) int16_t lows[kLanes];
#if defined(__SSE2__)
            __m128i high0 = _mm_setzero_si128(), high1 = high0, low0 = high0, low1 = high0;
            for (; i + kLanes <= count; i += kLanes) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 8));
                high0 = _mm_max_epi16(high0, a);
                high1 = _mm_max_epi16(high1, b);
                low0 = _mm_min_epi16(low0, a);
                low1 = _mm_min_epi16(low1, b);
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(highs), high0);
            _mm_store_si128(reinterpret_cast<__m128i*>(highs + 8), high1);
            _mm_store_si128(reinterpret_cast<__m128i*>(lows), low0);
            _mm_store_si128(reinterpret_cast<__m128i*>(lows + 8), low1);
#else
            std::fill_n(highs, kLanes, int16_t{0});
            std::fill_n(lows, kLanes, int16_t{0});
            for (; i + kLanes <= count; i += kLanes)
                for (int j = 0; j < kLanes; ++j) {
                    highs[j] = std::max(highs[j], samples[i + j]);
                    lows[j] = std::min(lows[j], samples[i + j]);
                }
#endif
            for (int j = 0; j < kLanes; ++j) notePeak(j % channels_, std::max<int>(highs[j], -lows[j]));
        }
        // The rest, whole frames from a frame boundary on.
        for (; i < count; i += channels_)
            for (int channel = 0; channel < channels_; ++channel)
                notePeak(channel, std::abs(static_cast<int>(samples[i + channel])));
    }

    void notePeak(int channel, int magnitude) {
        int& peak = totals_.peaks[static_cast<size_t>(channel)];
        if (magnitude > peak) peak = magnitude;
    }

    // Silent blocks until the delayed end of the input has come out.
    int flush() {
        const sf_count_t silenceLimit =
            totals_.framesIn + static_cast<sf_count_t>(kFlushSilenceBeyondInputSeconds) * source_.sampleRate();
        sf_count_t silenceFed = 0;
        while (totals_.framesOut < totals_.framesIn) {
            if (silenceFed >= silenceLimit)
                return fail(kExitPlugin,
                            "--flush gave up: after %lld frames of silence the plug-in has returned %lld of the "
                            "input's %lld frames",
                            static_cast<long long>(silenceFed), static_cast<long long>(totals_.framesOut),
                            static_cast<long long>(totals_.framesIn));
            std::fill(buffer_.begin(), buffer_.end(), int16_t{0});
            if (int code = processBlock(options_.blockFrames); code != kExitOk) return code;
            silenceFed += options_.blockFrames;
        }
        return kExitOk;
    }

    const Options& options_;
    AudioSource& source_;
    PluginLibrary& plugin_;
    TemporaryOutput& output_;
    bool flushes_;
    sf_count_t skipRemaining_;
    int channels_;
    long capacityFrames_;
    std::vector<int16_t> buffer_;
    std::vector<int16_t> pending_;
    RenderTotals totals_;
};

// The settings the plug-in reads at init when no private copy is made: the
// QELTA.cfg beside it, or the defaults where that is missing or refused, as
// the plug-in itself decides.
SettingsRecord settingsBesidePlugin(const std::string& pluginPath) {
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    std::string path = parentDirectory(pluginPath) + "/" + kSettingsFileName;
    if (ReadSettingsFile(path.c_str(), &record) != kReadOk) record = DefaultSettingsRecord();
    return record;
}

// Why the plug-in hands the audio back untouched with these settings, or null
// when it processes it.
const char* passThroughReason(const SettingsRecord& settings, int channels) {
    if (channels != 2) return "the plug-in processes 16-bit stereo only";
    if (settings.powerOn == 0) return "Power On is off in the settings";
    return nullptr;
}

// The frames the plug-in returns ahead of the first input frame.
sf_count_t leadingFrames(const SettingsRecord& settings, int channels) {
    if (passThroughReason(settings, channels) != nullptr) return 0;
    return settings.enableFlags[kEnableBassBoost] == kBassBoostEnableValue ? kFftEqualiserLeadFrames : 0;
}

int render(const Options& options) {
    Clock::time_point start = Clock::now();

    AudioSource source;
    SpooledInput standardInput;
    if (options.demo) {
        source.openDemo();
    } else if (options.input == kStandardStream) {
        if (int code = standardInput.spool(); code != kExitOk) return code;
        if (int code = source.openFile(standardInput.path(), "standard input"); code != kExitOk) return code;
    } else if (int code = source.openFile(options.input, options.input); code != kExitOk) {
        return code;
    }
    if (options.blockFrames * source.channels() > kMaxBlockSamples)
        return fail(kExitUsage, "--block %ld is too large for %d channels (at most %ld frames)", options.blockFrames,
                    source.channels(), kMaxBlockSamples / source.channels());

    std::string pluginPath = options.pluginPath;
    if (pluginPath.empty()) {
        const std::vector<std::string> candidates = defaultPluginPaths();
        if (candidates.empty())
            return fail(kExitPlugin, "cannot find this program's own location; name the plug-in with --plugin");
        for (const std::string& candidate : candidates) {
            if (isRegularFile(candidate)) {
                pluginPath = candidate;
                break;
            }
        }
        if (pluginPath.empty())
            return fail(kExitPlugin, "no plug-in at %s or %s; name it with --plugin", candidates[0].c_str(),
                        candidates[1].c_str());
    }

    // Declared before the plug-in, so the copy is removed after it is unloaded.
    PrivatePluginCopy privateCopy;
    SettingsRecord settings;
    if (!options.settingsFile.empty() || !options.assignments.empty()) {
        std::string pluginCopy;
        if (int code = privateCopy.prepare(pluginPath, options.settingsFile, options.assignments, &settings,
                                           &pluginCopy);
            code != kExitOk)
            return code;
        pluginPath = pluginCopy;
    } else {
        settings = settingsBesidePlugin(pluginPath);
    }

    int format = 0;
    const std::string extension = options.type.empty() ? lowerExtension(options.output) : options.type;
    if (!outputFormatFor(extension, source.channels(), source.sampleRate(), &format)) {
        if (!options.type.empty())
            return fail(kExitOutput, "cannot write %s as %s with %d channels at %d Hz", options.output.c_str(),
                        options.type.c_str(), source.channels(), source.sampleRate());
        return fail(kExitOutput, "unknown output format for %s: use an extension such as .wav, .flac, .aiff or .ogg",
                    options.output.c_str());
    }
    TemporaryOutput output;
    if (int code = output.open(options.output, format, source.channels(), source.sampleRate()); code != kExitOk)
        return code;

    const sf_count_t lead = leadingFrames(settings, source.channels());
    RenderTotals totals;
    {
        PluginLibrary plugin;
        if (int code = plugin.load(pluginPath); code != kExitOk) return code;
        if (int code = plugin.init(); code != kExitOk) return code;
        Renderer renderer(options, source, plugin, output, options.align ? lead : 0);
        if (int code = renderer.run(); code != kExitOk) return code;
        plugin.quit();
        totals = renderer.totals();
    }
    if (int code = output.commit(); code != kExitOk) return code;

    double totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    double audioSeconds = static_cast<double>(totals.framesIn) / source.sampleRate();
    char speed[32] = "-";
    if (totals.pluginSeconds > 0) std::snprintf(speed, sizeof speed, "%.1fx", audioSeconds / totals.pluginSeconds);
    std::string notes;
    if (const char* reason = passThroughReason(settings, source.channels()))
        notes += std::string("; passed through unprocessed: ") + reason;
    if (options.align) notes += "; aligned: " + std::to_string(lead) + " leading frames dropped";
    // When the audio goes to standard output, the summary must not join it.
    const bool audioOnStdout = options.output == kStandardStream;
    std::fprintf(audioOnStdout ? stderr : stdout,
                 "%s: %lld frames in, %lld out, %d ch at %d Hz (%.3f s of audio)%s; peak %s; plug-in %.3f s, %s real "
                 "time; total %.3f s\n",
                 audioOnStdout ? "standard output" : options.output.c_str(), static_cast<long long>(totals.framesIn),
                 static_cast<long long>(totals.framesOut), source.channels(), source.sampleRate(), audioSeconds,
                 notes.c_str(), describePeaks(totals.peaks).c_str(), totals.pluginSeconds, speed, totalSeconds);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    tools::programName = "brimwell-render";
    Options options;
    if (!parseOptions(argc, argv, &options)) return kExitUsage;
    if (options.help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("brimwell-render %s\n", BRIMWELL_VERSION_TEXT);
        return kExitOk;
    }
    installInterruptCleanup();
    return render(options);
}
