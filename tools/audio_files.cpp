/*
 * Reads input audio through libsndfile as 16-bit frames, keeps standard input in a temporary file,
 * and writes output to a temporary file that is renamed into place or copied to standard output
 * only at commit. AudioSource reads the file ahead in pieces of about kIoChunkSamples samples and
 * hands frames out of that buffer. TemporaryOutput collects frames in pending_ and writes them in
 * pieces of the same size. open must succeed before write, and only a successful commit keeps the
 * result; otherwise the destructor unlinks the temporary file. framesInHeader reads WAV and AIFF
 * chunk headers itself to recover the frame count the header declares.
 */
#include "tools/audio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "numerics/sample_quantiser.h"
#include "tools/demo_signal.h"
#include "tools/render_options.h"
#include "tools/tool_support.h"

namespace render {

using tools::baseName;
using tools::fail;
using tools::parentDirectory;

namespace {

// Samples per read from the input and per write to the output: the plug-in
// still gets its blocks of --block frames, but the files see few large
// calls instead of one per block.
constexpr long kIoChunkSamples = 1L << 17;

// Writes all of `size` bytes to `descriptor`; false with errno set on failure.
bool writeAll(int descriptor, const char* bytes, size_t size) {
    // write may take fewer bytes than asked, so the loop continues from `done`; EINTR retries
    // without advancing.
    for (size_t done = 0; done < size;) {
        ssize_t put = write(descriptor, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

uint32_t littleEndian32(const unsigned char* bytes) {
    // bytes[3] is widened to uint32_t before the 24-bit shift because a promoted int with a byte
    // of 0x80 or more would shift into the sign bit; {0x10,0,0,0} gives 16.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
uint32_t bigEndian32(const unsigned char* bytes) {
    // Same widening for the top byte; {0,0,0,0x10} gives 16.
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// The frame count a WAV or AIFF header declares, read from the file itself:
// libsndfile reports the frames the file holds, so a truncated file would
// look whole. WAV: the data chunk's size over the fmt chunk's block size
// (the sizes of an unfinished stream, 0 and 0xffffffff, declare nothing);
// AIFF: the COMM chunk's count. 0 when there is none to read.
sf_count_t framesInHeader(const std::string& path, bool wav) {
    FILE* file = std::fopen(path.c_str(), "rb");
    // An unopenable file gives 0, the same as no count, so the caller's max keeps libsndfile's own
    // figure.
    if (file == nullptr) return 0;
    // RIFF stores sizes little-endian and AIFF big-endian, so one loop serves both with the
    // matching reader.
    auto readWord = wav ? littleEndian32 : bigEndian32;
    unsigned char header[12];
    sf_count_t declared = 0;
    uint32_t blockSize = 0;
    uint64_t dataBytes = 0;
    // The 12-byte RIFF or FORM header (id, size, form type) is skipped unchecked; the chunks
    // follow it.
    if (std::fread(header, 1, sizeof header, file) == sizeof header) {
        unsigned char chunk[8];
        // Chunks in order; a few hundred at most before the audio.
        for (int guard = 0; guard < 1000 && std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk; ++guard) {
            // Each chunk starts with a 4-byte id and a 4-byte size.
            const uint32_t size = readWord(chunk + 4);
            unsigned char body[16] = {};
            // Only the first 16 bytes of a body are read: enough for the fmt chunk's block align
            // at offsets 12 and 13 and COMM's frame count at offsets 2 to 5. The rest is skipped
            // below.
            const size_t wanted = std::min<uint32_t>(size, sizeof body);
            if (std::fread(body, 1, wanted, file) != wanted) break;
            // size >= 14 ensures both block-align bytes were read; stereo 16-bit gives 4.
            if (wav && std::memcmp(chunk, "fmt ", 4) == 0 && size >= 14) blockSize = body[12] | body[13] << 8;
            if (wav && std::memcmp(chunk, "data", 4) == 0) {
                // Reading stops at the data chunk because the audio follows it. A size of 0 or
                // 0xffffffff both leave dataBytes 0, so 0 frames are declared.
                dataBytes = size == 0xffffffffu ? 0 : size;
                break;
            }
            if (!wav && std::memcmp(chunk, "COMM", 4) == 0 && size >= 6) {
                // COMM holds the channel count in 2 bytes, then the frame count as a big-endian
                // 32-bit word.
                declared = bigEndian32(body + 2);
                break;
            }
            // Chunks are padded to an even size.
            const long skip = static_cast<long>(size - wanted + (size & 1));
            if (std::fseek(file, skip, SEEK_CUR) != 0) break;
        }
    }
    std::fclose(file);
    // 176400 data bytes over a block size of 4 give 44100 frames. With no fmt chunk before data,
    // or a block align of 0, the count stays 0.
    if (wav && blockSize > 0) declared = static_cast<sf_count_t>(dataBytes / blockSize);
    return declared;
}

}  // namespace

// Must be called before anything else can change errno.
std::string errorText() { return std::strerror(errno); }

bool isRegularFile(const std::string& path) {
    struct stat status;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string temporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset.
    return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

bool copyDescriptor(int source, int target, bool* readFailed) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // EINTR retries the read; any other failure leaves errno from read and marks the read
        // side.
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *readFailed = true;
            return false;
        }
        // A read of 0 is end of input, which is success.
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
    // fstat checks the descriptor already opened, so a directory or device is refused before the
    // target is created.
    if (fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "cannot read " + from + ": not a regular file";
        close(source);
        return false;
    }
    // O_EXCL fails when `to` exists, so an existing file is never overwritten; open applies the
    // umask to `mode`.
    int target = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (target < 0) {
        *error = "cannot create " + to + ": " + errorText();
        close(source);
        return false;
    }
    bool readFailed = false;
    bool ok = copyDescriptor(source, target, &readFailed);
    // The message names whichever side copyDescriptor reported as failing.
    if (!ok) *error = (readFailed ? "cannot read " + from : "cannot write " + to) + ": " + errorText();
    close(source);
    // close can report a deferred write error. It is recorded only when the copy succeeded, so an
    // earlier message is kept.
    if (close(target) != 0 && ok) {
        *error = "cannot write " + to + ": " + errorText();
        ok = false;
    }
    return ok;
}

std::string lowerExtension(const std::string& path) {
    std::string base = baseName(path);
    size_t dot = base.find_last_of('.');
    // A name whose only dot comes first, like ".wav", has no extension; "a.tar.WAV" gives "wav".
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = base.substr(dot + 1);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

int majorFormatFor(std::string extension) {
    if (extension == "opus") return SF_FORMAT_OGG;
    if (extension == "mp3") return SF_FORMAT_MPEG;
    // Aliases are rewritten to the spelling matched against the extensions in libsndfile's
    // major-format table.
    if (extension == "aif") extension = "aiff";
    if (extension == "ogg") extension = "oga";
    if (extension == "wave") extension = "wav";
    int count = 0;
    // If the count query fails, count stays 0, the loop is skipped and 0 is returned.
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

bool outputFormatFor(const std::string& extension, int channels, int sampleRate, int* format) {
    const int major = majorFormatFor(extension);
    if (major == 0) return false;
    int preferredSubtype = SF_FORMAT_PCM_16;
    if (extension == "opus") preferredSubtype = SF_FORMAT_OPUS;
    if (extension == "mp3") preferredSubtype = SF_FORMAT_MPEG_LAYER_III;
    // Candidates are tried in order: the preferred subtype, PCM 16, Vorbis, MP3, then every
    // subtype libsndfile lists. Repeats only check again.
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
        // The first subtype accepted together with these channels and this rate wins. For "flac",
        // FLAC with PCM 16 is accepted; for "oga", PCM 16 is refused in Ogg and Vorbis is taken.
        if (sf_format_check(&candidate)) {
            *format = candidate.format;
            return true;
        }
    }
    return false;
}

// --- The output. ---

TemporaryOutput::~TemporaryOutput() {
    // The handle is closed before unlinking. After a successful commit temporaryPath_ is empty, so
    // nothing is removed.
    if (file_ != nullptr) sf_close(file_);
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
}

int TemporaryOutput::open(const std::string& output, int format, int channels, int sampleRate, const Tags& tags) {
    finalPath_ = output;
    // The standard-stream name selects copying out at commit instead of renaming.
    toStandardOutput_ = output == kStandardStream;
    struct stat existing;
    // For standard output the temporary file keeps this 0600.
    mode_t mode = 0600;
    // A hidden ".part" name beside the output keeps the final rename within one directory.
    std::string pattern = parentDirectory(output) + "/." + baseName(output) + ".XXXXXX.part";
    if (toStandardOutput_) {
        finalPath_ = "standard output";
        pattern = temporaryDirectory() + "/brimwell-render-XXXXXX.part";
    } else if (stat(output.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return fail(kExitOutput, "output %s is a directory", output.c_str());
        // The existing file's permission bits, including setuid, setgid and sticky, carry over to
        // the replacement.
        mode = existing.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and restored at once. With
        // umask 022 the new file gets 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A suffix length of 5 keeps ".part" fixed while XXXXXX is replaced; mkstemps creates the file
    // exclusively.
    int descriptor = mkstemps(name.data(), 5);
    if (descriptor < 0)
        return fail(kExitOutput, "cannot write output %s: %s", finalPath_.c_str(), errorText().c_str());
    temporaryPath_ = name.data();
    // cleanup_ holds the path until commit forgets it.
    cleanup_.remember(temporaryPath_);
    // The mode is set now because sf_open reopens the existing file by name, which keeps its mode.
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
    // Before the first frame: FLAC and Ogg take strings only then. A string
    // the format cannot hold is refused, and left out.
    for (const auto& [identity, text] : tags) sf_set_string(file_, identity, text.c_str());
    channels_ = channels;
    // Reserving a whole piece up front means collecting frames does not reallocate before the
    // first flush.
    pending_.reserve(static_cast<size_t>(std::max<long>(kIoChunkSamples, channels)));
    return kExitOk;
}

bool TemporaryOutput::write(const int16_t* samples, sf_count_t frames) {
    pending_.insert(pending_.end(), samples, samples + frames * channels_);
    // Flushes once kIoChunkSamples (131072) samples are held. Stereo blocks of 512 frames add 1024
    // samples each, so the 128th call writes 65536 frames.
    return pending_.size() < static_cast<size_t>(kIoChunkSamples) || writePending();
}
std::string TemporaryOutput::lastError() const { return file_ ? sf_strerror(file_) : "not open"; }

int TemporaryOutput::commit() {
    // writePending flushes the remainder and clears pending_.
    if (!writePending())
        return fail(kExitOutput, "writing %s failed: %s", finalPath_.c_str(), lastError().c_str());
    int closeResult = sf_close(file_);
    // file_ is nulled before the result is checked, so the destructor does not close it again.
    file_ = nullptr;
    if (closeResult != 0)
        return fail(kExitOutput, "cannot finish output %s: %s", finalPath_.c_str(), sf_error_number(closeResult));
    if (toStandardOutput_) return copyToStandardOutput();
    // The data must be on disk before the name points at it.
    int descriptor = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
    // libsndfile's handle is already closed, so the file is reopened by name; fsync works on a
    // read-only descriptor too.
    bool synced = descriptor >= 0 && fsync(descriptor) == 0;
    if (descriptor >= 0) close(descriptor);
    if (!synced) return fail(kExitOutput, "cannot finish output %s: %s", finalPath_.c_str(), errorText().c_str());
    // On failure temporaryPath_ is kept, so the destructor removes the finished file.
    if (rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0)
        return fail(kExitOutput, "cannot put output in place as %s: %s", finalPath_.c_str(), errorText().c_str());
    // Cleared so the destructor leaves the renamed file alone.
    temporaryPath_.clear();
    cleanup_.forget();
    return kExitOk;
}

int TemporaryOutput::copyToStandardOutput() {
    // The file is complete here, so standard output receives nothing until the whole file exists.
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
    // On a failed copy the path is left for the destructor to remove.
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    cleanup_.forget();
    return kExitOk;
}

bool TemporaryOutput::writePending() {
    // pending_ holds only whole frames, because write appends frames times channels_ samples.
    const sf_count_t frames = static_cast<sf_count_t>(pending_.size()) / channels_;
    // An empty buffer counts as written, so a commit with nothing pending succeeds; a short write
    // is a failure.
    const bool written = frames == 0 || sf_writef_short(file_, pending_.data(), frames) == frames;
    pending_.clear();
    return written;
}

// --- The input. ---

SpooledInput::~SpooledInput() {
    if (!path_.empty()) unlink(path_.c_str());
}

int SpooledInput::spool() {
    std::string pattern = temporaryDirectory() + "/brimwell-render-input-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The name has no suffix, so plain mkstemp replaces the trailing XXXXXX.
    int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        return fail(kExitInput, "cannot keep standard input in %s: %s", pattern.c_str(), errorText().c_str());
    path_ = name.data();
    cleanup_.remember(path_);
    bool readFailed = false;
    bool copied = copyDescriptor(STDIN_FILENO, descriptor, &readFailed);
    // errno is saved first because close may change it.
    int error = errno;
    close(descriptor);
    if (!copied)
        return fail(kExitInput, "%s: %s", readFailed ? "reading standard input failed" : "cannot keep standard input",
                    std::strerror(error));
    return kExitOk;
}

AudioSource::~AudioSource() {
    if (file_ != nullptr) sf_close(file_);
}

int AudioSource::openFile(const std::string& path, const std::string& name) {
    // path_ holds the display name, not the path opened; name() returns it.
    path_ = name;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) return fail(kExitInput, "cannot read input %s: %s", name.c_str(), sf_strerror(nullptr));
    // Zero channels are refused because channels_ later divides sample counts in read and
    // fillChunk.
    if (info.channels < 1 || info.samplerate < 1)
        return fail(kExitInput, "input %s has %d channels at %d Hz", name.c_str(), info.channels, info.samplerate);
    channels_ = info.channels;
    sampleRate_ = info.samplerate;
    // 16-bit and 8-bit PCM come back exact from libsndfile's own short
    // reading; everything else is read normalised and rounded here.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    readsShortsDirectly_ = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
    // A count of 0 or less, or SF_COUNT_MAX, becomes 0, meaning unknown.
    knownFrames_ = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
    declaredFrames_ = knownFrames_;
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
    // The header count can only raise the figure: a header declaring 48000 frames over 30000 held
    // gives 48000 declared and 30000 known.
    if (wav || container == SF_FORMAT_AIFF) declaredFrames_ = std::max(declaredFrames_, framesInHeader(path, wav));
    if (container == SF_FORMAT_OGG && knownFrames_ == 0) declaredFrames_ = -1;
    for (int identity = SF_STR_FIRST; identity <= SF_STR_LAST; ++identity) {
        // Every string identity from SF_STR_FIRST to SF_STR_LAST is tried; absent ones give
        // nullptr.
        const char* text = sf_get_string(file_, identity);
        if (text == nullptr) continue;
        std::string value = text;
        // libsndfile adds " (libsndfile-x.y.z)" to the software string it
        // writes, and will again: keep what comes before (its AIFF reader
        // can leave stray bytes after it).
        if (identity == SF_STR_SOFTWARE) value = value.substr(0, value.find(" (libsndfile-"));
        // When the marker is absent, find gives npos and substr keeps the whole string. Empty
        // values are dropped.
        if (!value.empty()) tags_.emplace_back(identity, value);
    }
    return kExitOk;
}

void AudioSource::openDemo() {
    demo_ = demo::demoSignal();
    path_ = "the demo signal";
    channels_ = demo::kChannels;
    sampleRate_ = demo::kSampleRate;
    // declaredFrames_ stays 0 for the demo.
    knownFrames_ = demo::kFrames;
}

sf_count_t AudioSource::read(int16_t* destination, sf_count_t frames) {
    if (file_ == nullptr) {
        // position_ counts demo frames already served. take is clipped to what remains, so 0 is
        // returned at the end.
        sf_count_t available = static_cast<sf_count_t>(demo_.size()) / channels_ - position_;
        sf_count_t take = std::min(frames, available);
        std::copy_n(demo_.begin() + position_ * channels_, take * channels_, destination);
        position_ += take;
        return take;
    }
    sf_count_t total = 0;
    while (total < frames) {
        // A refill happens only when the current piece is used up. ended_ stops any read after a
        // short one.
        if (chunkPosition_ == chunkFrames_) {
            if (ended_) break;
            // A read error gives -1 even if frames were already copied in this call.
            if (!fillChunk()) return -1;
            // A refill that returns no frames ends the read, for example when the file length is
            // an exact multiple of the piece size.
            if (chunkFrames_ == 0) break;
        }
        const sf_count_t take = std::min(frames - total, chunkFrames_ - chunkPosition_);
        std::copy_n(chunk_.begin() + chunkPosition_ * channels_, take * channels_, destination + total * channels_);
        chunkPosition_ += take;
        total += take;
    }
    return total;
}


// "no error" also covers the demo signal, which has no file.
std::string AudioSource::lastError() const { return file_ ? sf_strerror(file_) : "no error"; }

// Reads the next large piece of the file into chunk_; false on a read error.
bool AudioSource::fillChunk() {
    // Stereo gives 65536 frames per piece; 6 channels give 21845 frames (131070 samples). At least
    // 1 frame is read even when there are more channels than kIoChunkSamples.
    const sf_count_t wanted = std::max<sf_count_t>(1, kIoChunkSamples / channels_);
    chunk_.resize(static_cast<size_t>(wanted) * static_cast<size_t>(channels_));
    chunkPosition_ = 0;
    chunkFrames_ = 0;
    sf_count_t total = 0;
    if (readsShortsDirectly_) {
        while (total < wanted) {
            // Short reads are repeated until the piece is full or nothing more comes.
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
        // Full scale 1.0 is 32768, so 16-bit files come back exactly; beyond
        // full scale clips, NaN is silence: the plug-in adapters' rule.
        for (sf_count_t i = 0; i < total * channels_; ++i)
            chunk_[static_cast<size_t>(i)] = QuantiseSample(scratch_[static_cast<size_t>(i)]);
    }
    // A short piece means either a read error or the end of the file; sf_error tells the two
    // apart.
    if (total < wanted) {
        if (sf_error(file_) != SF_ERR_NO_ERROR) return false;
        ended_ = true;
    }
    // Frames in the piece can be 0 at the end, and read then stops.
    chunkFrames_ = total;
    return true;
}

}  // namespace render
