// brimwell-render: runs an audio file through the plug-in library the way the
// player does, through nothing but its one exported entry. This file is the
// render itself and the main flow; the options, files, plug-in host and
// progress display have their own.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brimwell_version.h"
#include "engine/pipeline.h"
#include "tools/audio_files.h"
#include "tools/plugin_host.h"
#include "tools/progress_display.h"
#include "tools/render_cleanup.h"
#include "tools/render_options.h"
#include "tools/tool_support.h"

namespace {

using namespace render;
using tools::fail;

constexpr int kFlushSilenceBeyondInputSeconds = 10;

using Clock = std::chrono::steady_clock;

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
        measurePeaks(samples, frames);
        if (!output_.write(samples, frames))
            return fail(kExitOutput, "writing %s failed: %s", options_.output.c_str(), output_.lastError().c_str());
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
        for (sf_count_t i = 0; i < frames * channels_; i += channels_)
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

int renderFile(const Options& options) {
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
    installCleanupOnSignals();
    return renderFile(options);
}
