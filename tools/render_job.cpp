/*
 * Renders one input through the plug-in into a temporary output, then commits it. renderOne opens
 * the source (the demo signal, a spooled copy of standard input, or a file), chooses the library
 * or a private copy and its settings, picks the output format and opens the output. A Renderer
 * reads blocks into one buffer, hands each to the plug-in in place, drops leading frames for
 * --align, holds frames back under --flush and measures peaks as it writes. Without hooks a
 * summary line follows the commit.
 */
#include "tools/render_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numerics/sample_peaks.h"
#include "tools/audio_files.h"
#include "tools/plugin_host.h"
#include "tools/progress_display.h"
#include "tools/render_cleanup.h"
#include "tools/tool_support.h"

namespace render {

using tools::fail;

namespace {

// With --flush the silence fed is capped at the input's frames plus this many seconds: a 5 s input
// at 44100 Hz allows 220500 + 441000 = 661500 frames of silence.
constexpr int kFlushSilenceBeyondInputSeconds = 10;

using Clock = std::chrono::steady_clock;

// What a render reports: input frames read, output frames written, the largest magnitude per
// channel and the time spent inside the plug-in's sample call.
struct RenderTotals {
    sf_count_t framesIn = 0;
    sf_count_t framesOut = 0;
    std::vector<int> peaks;
    double pluginSeconds = 0;
};

// Holds references to its collaborators, so the source, plug-in, output, options and output name
// must outlive it; buffer_ holds capacityFrames_ interleaved frames because the plug-in writes its
// result back into it.
class Renderer {
public:
    // `skipFrames`: output frames dropped at the start (the leading frames, for --align).
    Renderer(const Options& options, AudioSource& source, PluginLibrary& plugin, TemporaryOutput& output,
             const std::string& outputName, sf_count_t skipFrames, const JobHooks* hooks)
        : options_(options), source_(source), plugin_(plugin), output_(output), outputName_(outputName),
          hooks_(hooks),
          flushes_(options.flush || options.align), skipRemaining_(skipFrames),
          channels_(source.channels()),
          capacityFrames_(2 * options.blockFrames),  // room for a plug-in that returns more, as the player gives
          buffer_(static_cast<size_t>(capacityFrames_) * static_cast<size_t>(source.channels())) {
        // One peak per channel, starting at 0, so a silent render reports 0 everywhere.
        totals_.peaks.assign(static_cast<size_t>(channels_), 0);
    }

    int run() {
        // With hooks the bar gets a total of 0, since a library run stays quiet per file.
        ProgressBar progress(hooks_ == nullptr ? source_.knownFrames() : 0, source_.sampleRate());
        for (;;) {
            // A negative count is a read error and zero the end of the input; anything else is at
            // most blockFrames frames.
            sf_count_t frames = source_.read(buffer_.data(), options_.blockFrames);
            if (frames < 0) {
                progress.finish();
                return fail(kExitInput, "reading %s failed: %s", source_.name().c_str(), source_.lastError().c_str());
            }
            if (frames == 0) break;
            // Checked only in a library run and before the block is processed; returning here
            // skips the commit in renderOne, so the temporary output never replaces OUTPUT.
            if (hooks_ != nullptr && interruptionSignal() != 0) return kExitInterrupted;
            totals_.framesIn += frames;
            // The shared counter counts input frames as read, before the plug-in has processed
            // them.
            if (hooks_ != nullptr && hooks_->framesDone != nullptr) *hooks_->framesDone += frames;
            if (int code = processBlock(frames); code != kExitOk) {
                progress.finish();
                return code;
            }
            progress.update(totals_.framesIn);
        }
        progress.finish();
        // The length check runs only after the input ended without a read error, on the frames
        // actually read.
        if (hooks_ != nullptr && hooks_->checkLength) {
            if (int code = checkLength(); code != kExitOk) return code;
        }
        // Flushing follows the input, since silence may only be fed once no more input will come.
        return flushes_ ? flush() : kExitOk;
    }

    const RenderTotals& totals() const { return totals_; }

private:
    int processBlock(sf_count_t frames) {
        // Only the plug-in call is timed, so pluginSeconds excludes reading and writing.
        Clock::time_point start = Clock::now();
        int32_t produced = plugin_.modifySamples(buffer_.data(), static_cast<int32_t>(frames), channels_,
                                                 source_.sampleRate());
        totals_.pluginSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // The buffer holds capacityFrames_ frames, so a larger or negative count cannot be read
        // back from it.
        if (produced < 0 || produced > capacityFrames_)
            return fail(kExitPlugin, "the plug-in returned %d frames for a block of %lld", produced,
                        static_cast<long long>(frames));
        return deliver(buffer_.data(), produced);
    }

    // Writes produced frames, after dropping any still to skip; with --flush,
    // never past the input's length so far (frames beyond it wait, and are
    // dropped if the input ends first).
    int deliver(const int16_t* samples, sf_count_t frames) {
        // Skipping spans blocks: with 1000 frames to skip and 576 produced per block, the first
        // block is dropped whole, the second loses 424 and writes 152.
        const sf_count_t skipped = std::min(frames, skipRemaining_);
        skipRemaining_ -= skipped;
        samples += skipped * channels_;
        frames -= skipped;
        if (!flushes_) return writeOut(samples, frames);
        pending_.insert(pending_.end(), samples, samples + frames * channels_);
        sf_count_t pendingFrames = static_cast<sf_count_t>(pending_.size()) / channels_;
        // Output may not run ahead of input read so far: with 1152 frames in, 800 out and 500
        // pending, 352 are written and 148 wait.
        sf_count_t take = std::min(pendingFrames, totals_.framesIn - totals_.framesOut);
        if (take <= 0) return kExitOk;
        int code = writeOut(pending_.data(), take);
        // The written frames leave pending_ even when the write failed; the error code still goes
        // back to the caller.
        pending_.erase(pending_.begin(), pending_.begin() + take * channels_);
        return code;
    }

    int writeOut(const int16_t* samples, sf_count_t frames) {
        measurePeaks(samples, frames);
        if (!output_.write(samples, frames))
            return fail(kExitOutput, "writing %s failed: %s", outputName_.c_str(), output_.lastError().c_str());
        totals_.framesOut += frames;
        return kExitOk;
    }

    // Largest magnitude per channel: the engine's scan for stereo, a plain
    // one for other channel counts (which the plug-in passes through).
    void measurePeaks(const int16_t* samples, sf_count_t frames) {
        if (channels_ == 2) {
            int32_t left = 0, right = 0;
            MeasurePeaks(samples, static_cast<int32_t>(frames), &left, &right);
            notePeak(0, left);
            notePeak(1, right);
            return;
        }
        // i advances one interleaved frame at a time; std::abs on the widened int turns -32768
        // into 32768 without overflow.
        for (sf_count_t i = 0; i < frames * channels_; i += channels_)
            for (int channel = 0; channel < channels_; ++channel)
                notePeak(channel, std::abs(static_cast<int>(samples[i + channel])));
    }

    void notePeak(int channel, int magnitude) {
        int& peak = totals_.peaks[static_cast<size_t>(channel)];
        if (magnitude > peak) peak = magnitude;
    }

    // A file read short without an error is truncated: fewer frames than its
    // header declares, or an Ogg stream whose length cannot be found.
    int checkLength() const {
        // More declared frames than were read means a short read; a negative count means the
        // length could not be determined. Equal or fewer declared frames pass.
        const sf_count_t declared = source_.declaredFrames();
        if (declared > totals_.framesIn)
            return fail(kExitInput, "%s is truncated: %lld of the %lld frames its header declares",
                        source_.name().c_str(), static_cast<long long>(totals_.framesIn),
                        static_cast<long long>(declared));
        if (declared < 0)
            return fail(kExitInput, "%s is truncated: its end cannot be found", source_.name().c_str());
        return kExitOk;
    }

    // Silent blocks until the delayed end of the input has come out.
    int flush() {
        const sf_count_t silenceLimit =
            totals_.framesIn + static_cast<sf_count_t>(kFlushSilenceBeyondInputSeconds) * source_.sampleRate();
        sf_count_t silenceFed = 0;
        // deliver caps framesOut at framesIn, so the loop ends exactly when the output reaches the
        // input's length.
        while (totals_.framesOut < totals_.framesIn) {
            if (silenceFed >= silenceLimit)
                return fail(kExitPlugin,
                            "--flush gave up: after %lld frames of silence the plug-in has returned %lld of the "
                            "input's %lld frames",
                            static_cast<long long>(silenceFed), static_cast<long long>(totals_.framesOut),
                            static_cast<long long>(totals_.framesIn));
            // The plug-in overwrote the buffer in place, so it is zeroed again before each block
            // of silence.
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
    const std::string& outputName_;
    const JobHooks* hooks_;
    bool flushes_;
    // Output frames still to drop at the start; reaches 0 and stays there.
    sf_count_t skipRemaining_;
    int channels_;
    long capacityFrames_;
    std::vector<int16_t> buffer_;
    // Under --flush, interleaved frames produced but not yet allowed out because they would exceed
    // the input read so far.
    std::vector<int16_t> pending_;
    RenderTotals totals_;
};

}  // namespace

int renderOne(const Options& options, const std::string& input, const std::string& outputPath,
              const PluginChoice& choice, const JobHooks* hooks) {
    Clock::time_point start = Clock::now();

    AudioSource source;
    // Lives for the whole render, so the spooled copy stays readable while source uses it.
    SpooledInput standardInput;
    if (options.demo) {
        source.openDemo();
    } else if (input == kStandardStream) {
        if (int code = standardInput.spool(); code != kExitOk) return code;
        if (int code = source.openFile(standardInput.path(), "standard input"); code != kExitOk) return code;
    } else if (int code = source.openFile(input, input); code != kExitOk) {
        return code;
    }
    // The limit is on samples, not frames: the error names the largest block that fits this
    // channel count.
    if (options.blockFrames * source.channels() > kMaxBlockSamples)
        return fail(kExitUsage, "--block %ld is too large for %d channels (at most %ld frames)", options.blockFrames,
                    source.channels(), kMaxBlockSamples / source.channels());

    // Declared before the plug-in, so the copy is removed after it is unloaded.
    PrivatePluginCopy privateCopy;
    std::string pluginPath = choice.path;
    SettingsRecord settings;
    // The private copy gets its own settings file; prepare returns both the settings it wrote and
    // the copy's path to load.
    if (choice.privateCopy) {
        std::string pluginCopy;
        if (int code = privateCopy.prepare(choice.path, choice.settingsFile, choice.startingRecord, choice.assignments, &settings,
                                           &pluginCopy);
            code != kExitOk)
            return code;
        pluginPath = pluginCopy;
    } else {
        settings = settingsBesidePlugin(pluginPath);
    }

    int format = 0;
    // --type wins over the extension; the two failures are told apart so the message names what
    // the user gave.
    if (!outputFormatFor(options.type.empty() ? lowerExtension(outputPath) : options.type, source.channels(),
                         source.sampleRate(), &format)) {
        if (!options.type.empty())
            return fail(kExitOutput, "cannot write %s as %s with %d channels at %d Hz", outputPath.c_str(),
                        options.type.c_str(), source.channels(), source.sampleRate());
        return fail(kExitOutput, "unknown output format for %s: use an extension such as .wav, .flac, .aiff or .ogg",
                    outputPath.c_str());
    }
    TemporaryOutput output;
    if (int code = output.open(outputPath, format, source.channels(), source.sampleRate(), source.tags());
        code != kExitOk)
        return code;

    // Computed even without --align, because it is used only for the skip and the summary note,
    // both under --align.
    const sf_count_t lead = leadingFrames(settings, source.channels());
    RenderTotals totals;
    {
        // Scoped so the library is unloaded before the commit and before privateCopy is removed at
        // return.
        PluginLibrary plugin;
        if (int code = plugin.load(pluginPath); code != kExitOk) return code;
        if (int code = plugin.init(); code != kExitOk) return code;
        Renderer renderer(options, source, plugin, output, outputPath, options.align ? lead : 0, hooks);
        // Every error in this block returns before commit, so a failed render is never renamed
        // into place.
        if (int code = renderer.run(); code != kExitOk) return code;
        // quit is reached only after a successful run, matching the player's order of header,
        // init, sample calls, quit.
        plugin.quit();
        totals = renderer.totals();
    }
    if (int code = output.commit(); code != kExitOk) return code;
    // A library run prints no summary of its own.
    if (hooks != nullptr) return kExitOk;

    double totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    double audioSeconds = static_cast<double>(totals.framesIn) / source.sampleRate();
    char speed[32] = "-";
    // The speed is audio time over plug-in time: 10 s of audio in 0.5 s gives "20.0x"; it stays
    // "-" when no plug-in time was measured.
    if (totals.pluginSeconds > 0) std::snprintf(speed, sizeof speed, "%.1fx", audioSeconds / totals.pluginSeconds);
    std::string notes;
    if (const char* reason = passThroughReason(settings, source.channels()))
        notes += std::string("; passed through unprocessed: ") + reason;
    if (options.align) notes += "; aligned: " + std::to_string(lead) + " leading frames dropped";
    // When the audio goes to standard output, the summary must not join it.
    const bool audioOnStdout = outputPath == kStandardStream;
    std::fprintf(audioOnStdout ? stderr : stdout,
                 "%s: %lld frames in, %lld out, %d ch at %d Hz (%.3f s of audio)%s; peak %s; plug-in %.3f s, %s real "
                 "time; total %.3f s\n",
                 audioOnStdout ? "standard output" : outputPath.c_str(), static_cast<long long>(totals.framesIn),
                 static_cast<long long>(totals.framesOut), source.channels(), source.sampleRate(), audioSeconds,
                 notes.c_str(), describePeaks(totals.peaks).c_str(), totals.pluginSeconds, speed, totalSeconds);
    return kExitOk;
}

}  // namespace render
