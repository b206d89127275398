// brimwell-render's files: the audio it reads (a file, standard input or the
// demo signal), the output written under a temporary name, the libsndfile
// formats named by extensions, and plain file copying.
#pragma once
#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/render_cleanup.h"

namespace render {

std::string errorText();
bool isRegularFile(const std::string& path);
// Where private and temporary files go: $TMPDIR, else /tmp.
std::string temporaryDirectory();

// Copies everything readable from `source` to `target`; false on failure,
// with errno set and `readFailed` telling which side failed.
bool copyDescriptor(int source, int target, bool* readFailed);
// Copies the regular file `from` to a new file `to` with `mode`; false with
// the reason in `error`.
bool copyFile(const std::string& from, const std::string& to, mode_t mode, std::string* error);

// The extension of a path's base name, lower case; empty when it has none.
std::string lowerExtension(const std::string& path);
// The libsndfile container named by an output extension or --type (lower
// case), or 0.
int majorFormatFor(std::string extension);
// The libsndfile format for an output extension or --type: the container
// libsndfile names by it, 16-bit PCM where it takes it, otherwise its codec.
bool outputFormatFor(const std::string& extension, int channels, int sampleRate, int* format);

// The metadata strings libsndfile carries, by SF_STR_* identity.
using Tags = std::vector<std::pair<int, std::string>>;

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
    ~TemporaryOutput();

    // `tags` go into the output wherever its format holds them.
    int open(const std::string& output, int format, int channels, int sampleRate, const Tags& tags);
    // Collects frames and writes them in large pieces; false once a write failed.
    bool write(const int16_t* samples, sf_count_t frames);
    std::string lastError() const;
    // Writes what is collected, finishes the file and puts it in place.
    int commit();

private:
    int copyToStandardOutput();
    bool writePending();

    std::string finalPath_;
    std::string temporaryPath_;
    CleanupEntry cleanup_;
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
    ~SpooledInput();

    int spool();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    CleanupEntry cleanup_;
};

// Where the frames come from: an audio file or the demo signal.
class AudioSource {
public:
    AudioSource() = default;
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;
    ~AudioSource();

    // Opens `path`, called `name` in messages.
    int openFile(const std::string& path, const std::string& name);
    void openDemo();
    // Reads up to `frames` frames; fewer only at the end. -1 on a read error.
    sf_count_t read(int16_t* destination, sf_count_t frames);

    std::string lastError() const;
    const std::string& name() const { return path_; }
    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    sf_count_t knownFrames() const { return knownFrames_; }
    // The frames the file's header declares (for WAV and AIFF the data's
    // own count, which libsndfile cuts to what the file holds); 0 where
    // none is declared, -1 for an Ogg stream whose end cannot be found.
    sf_count_t declaredFrames() const { return declaredFrames_; }
    const Tags& tags() const { return tags_; }

private:
    bool fillChunk();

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
    sf_count_t declaredFrames_ = 0;
    Tags tags_;
};

}  // namespace render
