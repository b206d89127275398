#include "tools/library_render.h"

#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/audio_files.h"
#include "tools/progress_display.h"
#include "tools/render_cleanup.h"
#include "tools/tool_support.h"

namespace render {

using tools::fail;

namespace {

using Clock = std::chrono::steady_clock;

struct LibraryFile {
    std::string input;
    std::string output;
    double seconds = 0;  // its length, where the file says
    int sampleRate = 0;
    std::string refusal;      // why it cannot be rendered, found before any render
};

struct Walk {
    std::vector<LibraryFile> files;
    int skippedNotAudio = 0;
    int skippedUpToDate = 0;
};

// The rate and length of `path`, or false when libsndfile cannot read it.
bool probeAudio(const std::string& path, LibraryFile* entry, std::string* reason) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *reason = sf_strerror(nullptr);
        return false;
    }
    entry->sampleRate = info.samplerate;
    entry->seconds = info.samplerate > 0 && info.frames > 0 && info.frames < SF_COUNT_MAX
                         ? static_cast<double>(info.frames) / info.samplerate
                         : 0;
    sf_close(file);
    return true;
}

// The output's name: the input's relative path, with TYPE as its extension
// when --type names one.
std::string outputName(const std::string& relative, const std::string& type) {
    if (type.empty()) return relative;
    const std::string base = tools::baseName(relative);
    const size_t dot = base.find_last_of('.');
    const size_t keep = dot == std::string::npos || dot == 0 ? relative.size() : relative.size() - base.size() + dot;
    return relative.substr(0, keep) + "." + type;
}

std::string realPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string text = resolved;
    free(resolved);
    return text;
}

// Every regular file under `directory`, in name order, with its path relative
// to the folder INPUT; folders reached through links and the output folder
// itself are not entered.
void walkFolder(const std::string& directory, const std::string& relative, const std::string& skipDirectory,
                std::vector<std::pair<std::string, std::string>>* found) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        const std::string inside = relative.empty() ? name : relative + "/" + name;
        struct stat link, status;
        if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            if (!S_ISLNK(link.st_mode) && realPath(path) != skipDirectory) walkFolder(path, inside, skipDirectory, found);
        } else if (S_ISREG(status.st_mode)) {
            found->emplace_back(path, inside);
        }
    }
}

// Creates `path` and the folders above it that are missing, adding the ones
// it made to `created` (when given).
bool makeDirectories(const std::string& path, std::vector<std::string>* created = nullptr) {
    if (path.empty() || path == "." || path == "/") return true;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    if (!makeDirectories(tools::parentDirectory(path), created)) return false;
    if (mkdir(path.c_str(), 0777) == 0) {
        if (created != nullptr) created->push_back(path);
        return true;
    }
    return errno == EEXIST;
}

bool isNewer(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

std::string clockText(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The library's bar on stderr when it is a terminal: files done of total,
// audio time done, time left.
class LibraryProgress {
public:
    LibraryProgress(int files, double seconds)
        : enabled_(isatty(STDERR_FILENO) == 1 && files > 0), files_(files), seconds_(seconds), start_(Clock::now()) {}

    void show(int filesDone, double secondsDone) {
        if (!enabled_) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const double share = seconds_ > 0 ? std::min(1.0, secondsDone / seconds_)
                                          : static_cast<double>(filesDone) / files_;
        constexpr int kWidth = 30;
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < static_cast<int>(share * kWidth) ? '#' : '.';
        bar[kWidth] = '\0';
        const std::string left = share > 0.01 ? clockText(elapsed * (1 - share) / share) : "?";
        std::fprintf(stderr, "\r[%s] %d/%d files  %.1f / %.1f s  %s left ", bar, filesDone, files_, secondsDone,
                     seconds_, left.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    void finish() {
        if (!shown_) return;
        std::fprintf(stderr, "\r%79s\r", "");
        std::fflush(stderr);
    }

private:
    bool enabled_;
    int files_;
    double seconds_;
    Clock::time_point start_;
    bool shown_ = false;
};

// What there is to render: a file INPUT by its base name, a folder's files
// by their paths inside it; files whose output is newer are counted, not
// taken, unless --force.
Walk collectFiles(const Options& options, const std::string& outputDirectory) {
    Walk walk;
    std::set<std::string> outputs;
    for (const std::string& input : options.inputs) {
        std::vector<std::pair<std::string, std::string>> found;
        struct stat status;
        const bool folder = stat(input.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        if (folder)
            walkFolder(input, "", outputDirectory, &found);
        else
            found.emplace_back(input, tools::baseName(input));
        for (const auto& [path, relative] : found) {
            LibraryFile file;
            file.input = path;
            file.output = options.outputDirectory + "/" + outputName(relative, options.type);
            std::string reason;
            if (!probeAudio(path, &file, &reason)) {
                // Inside a folder, files that are not audio are passed over.
                if (folder) {
                    ++walk.skippedNotAudio;
                    continue;
                }
                file.refusal = "cannot read input " + path + ": " + reason;
            } else if (!outputs.insert(file.output).second) {
                file.refusal = "its output " + file.output + " is another input's";
            }
            struct stat inputTime, outputTime;
            if (file.refusal.empty() && !options.force && stat(path.c_str(), &inputTime) == 0 &&
                stat(file.output.c_str(), &outputTime) == 0 && isNewer(outputTime, inputTime)) {
                ++walk.skippedUpToDate;
                continue;
            }
            walk.files.push_back(file);
        }
    }
    return walk;
}

}  // namespace

int renderLibrary(const Options& options, const PluginChoice& plugin) {
    const Clock::time_point start = Clock::now();

    // The operands, all before anything is rendered.
    for (const std::string& input : options.inputs) {
        struct stat status;
        if (stat(input.c_str(), &status) != 0)
            return fail(kExitInput, "input %s: %s", input.c_str(), errorText().c_str());
    }
    struct stat outputStatus;
    if (stat(options.outputDirectory.c_str(), &outputStatus) == 0 && !S_ISDIR(outputStatus.st_mode))
        return fail(kExitOutput, "--output-dir %s exists and is not a directory", options.outputDirectory.c_str());
    if (!makeDirectories(options.outputDirectory))
        return fail(kExitOutput, "cannot create --output-dir %s: %s", options.outputDirectory.c_str(),
                    errorText().c_str());
    const std::string outputDirectory = realPath(options.outputDirectory);

    Walk walk = collectFiles(options, outputDirectory);

    // The jobs: each takes the next file; a file's errors are its own.
    const int count = static_cast<int>(walk.files.size());
    int jobs = options.jobs > 0 ? options.jobs : static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    jobs = std::max(1, std::min(jobs, count));
    double totalSeconds = 0;
    for (const LibraryFile& file : walk.files) totalSeconds += file.seconds;
    std::unique_ptr<std::atomic<long long>[]> framesDone(new std::atomic<long long>[std::max(count, 1)]);
    // -1 while a file waits or renders, then its exit code.
    std::unique_ptr<std::atomic<int>[]> results(new std::atomic<int>[std::max(count, 1)]);
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::mutex finishedMutex;
    std::condition_variable finishedChanged;
    std::atomic<int> working{jobs};
    // The output folders the jobs made, removed at the end if nothing went in.
    std::vector<std::string> createdFolders;
    std::mutex createdMutex;
    for (int i = 0; i < count; ++i) {
        framesDone[i] = 0;
        results[i] = -1;
    }

    deferInterruptions();
    auto work = [&]() {
        for (int i = next++; i < count && interruptionSignal() == 0; i = next++) {
            const LibraryFile& file = walk.files[static_cast<size_t>(i)];
            tools::failContext = file.input;
            int code = kExitInput;
            if (!file.refusal.empty()) {
                fail(kExitInput, "%s", file.refusal.c_str());
            } else if (std::vector<std::string> made;
                       !makeDirectories(tools::parentDirectory(file.output), &made)) {
                code = fail(kExitOutput, "cannot create the folder of %s: %s", file.output.c_str(), errorText().c_str());
            } else {
                if (!made.empty()) {
                    std::lock_guard<std::mutex> lock(createdMutex);
                    createdFolders.insert(createdFolders.end(), made.begin(), made.end());
                }
                JobHooks hooks;
                hooks.framesDone = &framesDone[i];
                hooks.checkLength = true;
                code = renderOne(options, file.input, file.output, plugin, &hooks);
            }
            results[i] = code;
            {
                std::lock_guard<std::mutex> lock(finishedMutex);
                ++finished;
            }
            finishedChanged.notify_one();
        }
        tools::failContext.clear();
        --working;
    };
    // The seconds of input audio rendered so far, of the files that succeeded
    // or are under way.
    auto secondsDone = [&]() {
        double seconds = 0;
        for (int i = 0; i < count; ++i) {
            const LibraryFile& file = walk.files[static_cast<size_t>(i)];
            const int result = results[i];
            if (file.sampleRate > 0 && (result == -1 || result == kExitOk))
                seconds += static_cast<double>(framesDone[i]) / file.sampleRate;
        }
        return seconds;
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j) workers.emplace_back(work);
    // This thread only draws the bar until the jobs are done.
    LibraryProgress progress(count, totalSeconds);
    while (finished < count && interruptionSignal() == 0) {
        progress.show(finished, secondsDone());
        std::unique_lock<std::mutex> lock(finishedMutex);
        finishedChanged.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished == count; });
    }
    progress.finish();
    // Deepest first: a folder that only held failed files goes again.
    auto removeEmptyFolders = [&]() {
        std::lock_guard<std::mutex> lock(createdMutex);
        std::sort(createdFolders.rbegin(), createdFolders.rend());
        for (const std::string& folder : createdFolders) rmdir(folder.c_str());
    };
    if (const int signalNumber = interruptionSignal(); signalNumber != 0) {
        // Jobs stop at their next block and remove their files; one stuck
        // inside the plug-in is not waited for long.
        for (int waited = 0; working > 0 && waited < 30; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (working > 0) {
            removeRegistered();
            removeEmptyFolders();
            fail(128 + signalNumber, "stopped; a job did not stop in time");
            std::fflush(stdout);
            _exit(128 + signalNumber);
        }
    }
    for (std::thread& worker : workers) worker.join();
    removeEmptyFolders();
    const double audioSeconds = secondsDone();

    int rendered = 0, failed = 0;
    for (int i = 0; i < count; ++i) {
        if (results[i] == kExitOk) {
            ++rendered;
        } else if (results[i] != kExitInterrupted && results[i] != -1) {
            ++failed;
        }
    }
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d rendered, %d skipped (%d up to date, %d not audio), %d failed; %.1f s of audio in %.2f s, "
                "%.1fx real time\n",
                rendered, walk.skippedUpToDate + walk.skippedNotAudio, walk.skippedUpToDate, walk.skippedNotAudio, failed,
                audioSeconds, wallSeconds, wallSeconds > 0 ? audioSeconds / wallSeconds : 0.0);
    std::fflush(stdout);
    if (int signalNumber = interruptionSignal(); signalNumber != 0) return 128 + signalNumber;
    return failed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace render
