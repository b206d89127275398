// brimwell-render and brimwell-config, run as the real programs.
#include <gtest/gtest.h>

#if defined(BRIMWELL_TOOLS_BUILT)

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brimwell_version.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "player/settings_beside_library.h"
#include "settings/presets.h"
#include "settings/settings_file.h"
#include "tests/support/plugin_loader.h"
#include "tools/demo_signal.h"

namespace fs = std::filesystem;

namespace {

// What a finished child program left: its exit code, -1 until finish fills it, and the full text
// of its standard output and error.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with exactly these bytes, creating it if needed.
void writeFileText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Decoded audio as interleaved 16-bit samples, with the file's channel count, rate and libsndfile
// format code.
struct Audio {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;
    std::vector<int16_t> samples;
    // A failed read leaves channels at 0, so frames() returns 0 instead of dividing by zero.
    size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Writes interleaved samples with libsndfile; the format defaults to 16-bit PCM WAV, and callers
// pass FLAC or others where needed.
void writeWav(const std::string& path, const std::vector<int16_t>& samples, int channels, int sampleRate,
              int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT inside a void helper ends only this helper; the test goes on with the failure
    // recorded.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Whole frames only: a trailing partial frame of samples is not written.
    sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    EXPECT_EQ(sf_writef_short(file, samples.data(), frames), frames);
    sf_close(file);
}

// sf_readf_short converts whatever the stored format is to 16-bit samples, so every comparison in
// these tests is at 16-bit resolution.
Audio readAudio(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // A file that cannot be opened is a test failure, and the returned Audio has 0 channels and no
    // samples, so the caller's comparisons fail as well.
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    // Reads in chunks of 4096 frames; the loop ends on the first read that returns no frames.
    std::vector<int16_t> chunk(4096 * static_cast<size_t>(info.channels));
    for (;;) {
        sf_count_t got = sf_readf_short(file, chunk.data(), 4096);
        if (got <= 0) break;
        // Only the frames actually read are kept, so a short last chunk adds no stale samples.
        audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
    sf_close(file);
    return audio;
}

// The first `frames` frames of the demo material: music-like, not silence.
std::vector<int16_t> excerpt(size_t frames) {
    // The demo signal is interleaved stereo, hence two samples a frame; asking for more frames
    // than it has pads the end with zero samples.
    std::vector<int16_t> all = demo::demoSignal();
    all.resize(frames * 2);
    return all;
}

// A deterministic ramp-and-pattern signal for any channel count.
std::vector<int16_t> patternSignal(size_t frames, int channels) {
    std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
    // i * 7919 mod 60000 minus 30000 stays within -30000 to 29999, inside the 16-bit range, and
    // jumps far from one sample to the next: sample 1 is -22081, sample 2 is -14162.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 60000 - 30000);
    return samples;
}

// The player's way through the exported entry, with no tool in between:
// `blockFrames` per call, and with `flush` silent blocks until the output
// is as long as the input, cut to that length.
std::vector<int16_t> runThroughEntry(const std::string& pluginPath, const std::vector<int16_t>& input, int channels,
                                     int sampleRate, size_t blockFrames, bool flush) {
    std::vector<int16_t> output;
    LoadedPlugin plugin;
    std::string error;
    // A plug-in that fails to load records its error and yields an empty output, which then
    // differs from any render.
    if (!plugin.load(pluginPath, &error)) {
        ADD_FAILURE() << error;
        return output;
    }
    winampDSPModule* module = plugin.module;
    // The two fields set before Init: no parent window, and the loaded library as the instance.
    module->hwndParent = nullptr;
    module->hDllInstance = plugin.library;
    // Init returning 0 is taken as success.
    EXPECT_EQ(module->Init(module), 0);
    // Room for twice the block, so a call that hands back more frames than it was given still
    // fits.
    std::vector<int16_t> buffer(2 * blockFrames * static_cast<size_t>(channels));
    auto call = [&](size_t frames) {
        // Each call processes the buffer in place at 16 bits a sample and returns how many frames
        // it now holds; fewer than it was given means the plug-in is keeping frames back.
        int32_t produced = module->ModifySamples(module, buffer.data(), static_cast<int32_t>(frames), 16, channels,
                                                 sampleRate);
        EXPECT_GE(produced, 0);
        // Only the produced frames are appended, so the output lags the input by whatever the
        // plug-in still holds.
        output.insert(output.end(), buffer.begin(), buffer.begin() + produced * channels);
    };
    size_t inputFrames = input.size() / static_cast<size_t>(channels);
    for (size_t start = 0; start < inputFrames; start += blockFrames) {
        // The final block is cut to the frames that remain: 30000 frames in blocks of 4097 end
        // with a block of 1321.
        size_t frames = std::min(blockFrames, inputFrames - start);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start * channels), frames * channels, buffer.begin());
        call(frames);
    }
    if (flush) {
        // Silent blocks push out what the plug-in holds until the output reaches the input's
        // length; the guard stops after 100000 calls for a plug-in that never returns frames.
        for (int guard = 0; output.size() < input.size() && guard < 100000; ++guard) {
            std::fill(buffer.begin(), buffer.end(), int16_t{0});
            call(blockFrames);
        }
        // The surplus from the last silent block is cut; without flush the output keeps the length
        // the plug-in made, which can be shorter than the input.
        output.resize(input.size());
    }
    // Quit pairs with the Init above; the load failure path returns before either is called.
    module->Quit(module);
    return output;
}

// The record the config tests expect for a fresh file: defaults and default switch states applied
// to a new array, then gathered.
SettingsRecord defaultRecord() {
    auto context = std::make_unique<DspArray>();
    ApplyDefaults(context.get());
    ApplyDefaultSwitchState(context.get());
    return GatherSettings(context.get());
}

// Copies the float's bytes into an integer, so a comparison checks exact bits rather than float
// equality.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The stat result is not checked, so a missing file does not fail the test here.
struct timespec modificationTime(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mtim;
}

// Sets both access and modification times to one fixed past instant; later checks compare tv_sec
// with that value to tell whether a tool rewrote the file.
void setOldModificationTime(const std::string& path) {
    struct timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Names directly inside the directory, without recursion; the directory iterator throws if the
// directory does not exist.
std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// Fixture giving each test its own directory, with a tmp folder that becomes the children's TMPDIR
// and a private plug-in copy; TearDown removes all of it.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDirectory();
        ASSERT_FALSE(dir_.empty());
        childTemp_ = dir_ + "/tmp";
        fs::create_directory(childTemp_);
        fs::create_directory(dir_ + "/plugin");
        // plugin_ is the library's path inside dir_/plugin; several tests check that nothing else
        // ever appears in that folder.
        plugin_ = copyPluginInto(dir_ + "/plugin");
    }
    void TearDown() override { fs::remove_all(dir_); }

public:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // "@name" stands for path("name"); anything else is taken as it is.
    std::string expand(const std::string& argument) const {
        // rfind from position 0 can only match at the start, so this is a prefix test: "@out.wav"
        // becomes dir_/out.wav.
        return argument.rfind('@', 0) == 0 ? path(argument.substr(1)) : argument;
    }
    const std::string& pluginPath() const { return plugin_; }

protected:

    // Starts a program with TMPDIR pointing into this test's directory, and
    // standard input from the file `input` when one is named.
    pid_t start(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = "") {
        // The child sets up its streams and environment before execv, while the parent returns the
        // pid at once, so a test can act while the program runs.
        pid_t child = fork();
        if (child == 0) {
            // Standard input is read from the named file only when one is given; otherwise the
            // child keeps the test's own input.
            if (!input.empty()) dup2(open(input.c_str(), O_RDONLY), STDIN_FILENO);
            // Output goes to files in dir_ rather than to pipes, so finish reads them after the
            // child exits however much it wrote.
            int out = open(outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // TMPDIR points at childTemp_, so whatever the tools put in the temporary directory
            // can be watched and must be gone when they end.
            setenv("TMPDIR", childTemp_.c_str(), 1);
            // The user's settings folder is this test's, unless a test names another.
            setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
            // These come after the two defaults, so an entry here overrides TMPDIR or
            // XDG_CONFIG_HOME.
            for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            // argv[0] is the program's path, followed by the arguments and the terminating null
            // pointer.
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only if execv fails: _exit ends the forked copy at once, without the test
            // framework's exit handlers, and 127 marks the failure.
            _exit(127);
        }
        return child;
    }
    // Waits for a started program; a death by signal s reads as 128 + s.
    Outcome finish(pid_t child) {
        Outcome outcome;
        int status = 0;
        waitpid(child, &status, 0);
        // For example SIGINT (2) reads as 130 and SIGTERM (15) as 143.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = readFileText(outPath());
        outcome.err = readFileText(errPath());
        // The capture files are removed, so directory listings taken before and after a run
        // compare equal and the next run starts with fresh files.
        fs::remove(outPath());
        fs::remove(errPath());
        return outcome;
    }
    // Starts and waits in one step, for tests that need not act while the program runs.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = "") {
        return finish(start(program, arguments, input));
    }
    std::string outPath() const { return dir_ + "/.stdout"; }
    std::string errPath() const { return dir_ + "/.stderr"; }
    // Runs the built renderer by the path the build passes in.
    Outcome render(const std::vector<std::string>& arguments, const std::string& input = "") {
        return run(BRIMWELL_RENDER_PATH, arguments, input);
    }
    Outcome config(const std::vector<std::string>& arguments) { return run(BRIMWELL_CONFIG_PATH, arguments); }

    // A settings file made by brimwell-config.
    std::string makeSettings(const std::string& name, const std::vector<std::string>& assignments) {
        // The file is made by the config tool itself; the path is returned even if set failed,
        // with that failure recorded.
        std::vector<std::string> arguments = {"set", path(name)};
        arguments.insert(arguments.end(), assignments.begin(), assignments.end());
        Outcome made = config(arguments);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path(name);
    }

    // A fresh plug-in copy in its own directory, with `settings` beside it.
    std::string referencePlugin(const std::string& name, const std::string& settings) {
        // A new directory per call, so the tool's copy and the reference copy never share a
        // settings file beside the library.
        std::string directory = path(name);
        fs::create_directory(directory);
        std::string library = copyPluginInto(directory);
        // Copied under the name the plug-in reads beside itself; an empty settings path copies
        // nothing.
        if (!settings.empty()) fs::copy_file(settings, directory + "/" + kSettingsFileName);
        return library;
    }

    std::string dir_;
    std::string childTemp_;
    std::string plugin_;
    std::vector<std::pair<std::string, std::string>> environment_;  // for the programs started
};

// --- brimwell-render: the same frames as the player's way through the entry. ---

struct RenderCase {
    const char* label;
    size_t inputFrames;
    size_t blockFrames;
    std::vector<std::string> settings;  // brimwell-config assignments; empty: the plug-in's defaults
    // Whether both the tool and the reference feed silence until the output is as long as the
    // input.
    bool flush;
};

TEST_F(ToolsTest, RenderEqualsARunThroughTheExportedEntry) {
    // The cases cover the default 576-frame block, a block of 4097, one frame a call, and flushing
    // with a block longer than the 20000-frame input, so the tool's blocking must match the entry
    // call for call.
    const RenderCase cases[] = {
        {"default block, defaults", 44100, 576, {}, false},
        {"blocks beyond one piece, FFT equaliser on", 30000, 4097, {"enable-fft-eq=on"}, false},
        {"one frame per call", 3000, 1, {}, false},
        {"flushed, hard limiter on", 20000, 1000, {"enable-hard-limiter=on"}, true},
        {"flushed, FFT equaliser on, block longer than the input", 20000, 25000, {"enable-fft-eq=on"}, true},
    };
    int index = 0;
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A per-case tag keeps the inputs, outputs and plug-in folders of different cases apart.
        std::string tag = std::to_string(index++);
        std::vector<int16_t> input = excerpt(c.inputFrames);
        std::string inputPath = path("in" + tag + ".wav");
        writeWav(inputPath, input, 2, 44100);
        std::string settings = c.settings.empty() ? "" : makeSettings("settings" + tag + ".cfg", c.settings);

        // The tool's plug-in copy has no settings beside it, so the tool gets them only through
        // --settings.
        std::string toolPlugin = referencePlugin("tool" + tag, "");
        std::vector<std::string> arguments = {"--plugin", toolPlugin, "--block", std::to_string(c.blockFrames)};
        if (!settings.empty()) arguments.insert(arguments.end(), {"--settings", settings});
        if (c.flush) arguments.push_back("--flush");
        std::string outputPath = path("out" + tag + ".wav");
        arguments.insert(arguments.end(), {inputPath, outputPath});
        Outcome rendered = render(arguments);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

        std::vector<int16_t> expected =
            runThroughEntry(referencePlugin("reference" + tag, settings), input, 2, 44100, c.blockFrames, c.flush);
        Audio output = readAudio(outputPath);
        EXPECT_EQ(output.channels, 2);
        EXPECT_EQ(output.sampleRate, 44100);
        EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // With --flush the output is exactly as long as the input.
        if (c.flush) {
            EXPECT_EQ(output.frames(), c.inputFrames);
        }
        // Every sample must match, not just the length; on a mismatch both frame counts are
        // printed.
        EXPECT_TRUE(output.samples == expected) << "rendered " << output.frames() << " frames, expected "
                                                << expected.size() / 2;
        // The summary on standard output reports the input and output frame counts, e.g. "44100
        // frames in, N out".
        EXPECT_NE(rendered.out.find(std::to_string(c.inputFrames) + " frames in, " +
                                    std::to_string(output.frames()) + " out"),
                  std::string::npos)
            << rendered.out;
    }
}

TEST_F(ToolsTest, DemoIsTheBuiltInSignalThroughThePlugin) {
    // --demo renders the built-in signal, so only OUTPUT is given.
    Outcome rendered = render({"--plugin", plugin_, "--demo", path("demo.wav")});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    std::vector<int16_t> signal = demo::demoSignal();
    ASSERT_EQ(signal.size(), static_cast<size_t>(demo::kFrames) * 2);
    std::vector<int16_t> expected =
        runThroughEntry(referencePlugin("reference", ""), signal, 2, demo::kSampleRate, 576, false);
    Audio output = readAudio(path("demo.wav"));
    EXPECT_EQ(output.sampleRate, 44100);
    EXPECT_TRUE(output.samples == expected);

    // The summary: counts, and each channel's raw peak as it is in the file.
    int peaks[2] = {0, 0};
    // Even samples are left and odd ones right in the interleaved data.
    for (size_t i = 0; i < output.samples.size(); ++i)
        peaks[i % 2] = std::max(peaks[i % 2], std::abs(static_cast<int>(output.samples[i])));
    // A left peak above 1000 shows the processed demo is not near silence.
    EXPECT_GT(peaks[0], 1000);
    EXPECT_NE(rendered.out.find("352800 frames in, " + std::to_string(output.frames()) + " out"), std::string::npos)
        << rendered.out;
    EXPECT_NE(rendered.out.find("L "), std::string::npos);
    // The peaks must appear as "(left), R " and "(right)", so the printed values are tied to the
    // samples actually in the file.
    EXPECT_NE(rendered.out.find("(" + std::to_string(peaks[0]) + "), R "), std::string::npos) << rendered.out;
    EXPECT_NE(rendered.out.find("(" + std::to_string(peaks[1]) + ")"), std::string::npos) << rendered.out;
    EXPECT_NE(rendered.out.find("real time"), std::string::npos);
    // A processed render carries no pass-through notice.
    EXPECT_EQ(rendered.out.find("passed through"), std::string::npos) << rendered.out;
}

TEST_F(ToolsTest, SettingsOptionTakesEffectAndLeavesTheFileAlone) {
    std::string settings = makeSettings("off.cfg", {"power-on=off", "enable-fft-eq=on"});
    // The old time makes any rewrite visible, even one that writes back the same bytes.
    setOldModificationTime(settings);
    std::string bytesBefore = readFileText(settings);
    struct timespec timeBefore = modificationTime(settings);

    std::vector<int16_t> input = excerpt(20000);
    writeWav(path("in.wav"), input, 2, 44100);
    // The fixture's plug-in copy has no settings of its own, so power off can only come from the
    // option.
    Outcome rendered = render({"--plugin", plugin_, "--settings", settings, path("in.wav"), path("out.wav")});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

    // Power off: the plug-in hands every block back untouched, and says so.
    EXPECT_TRUE(readAudio(path("out.wav")).samples == input);
    // The summary names the reason the audio was passed through.
    EXPECT_NE(rendered.out.find("passed through unprocessed: Power On is off"), std::string::npos) << rendered.out;
    EXPECT_EQ(readFileText(settings), bytesBefore);
    struct timespec timeAfter = modificationTime(settings);
    // Both the seconds and the nanoseconds must be unchanged.
    EXPECT_EQ(timeAfter.tv_sec, timeBefore.tv_sec);
    EXPECT_EQ(timeAfter.tv_nsec, timeBefore.tv_nsec);
    // The private copy is gone, and nothing was written beside the plug-in.
    EXPECT_TRUE(entriesOf(childTemp_).empty());
    // Only the library remains beside the plug-in: no settings file was written there at quit.
    EXPECT_EQ(entriesOf(dir_ + "/plugin"), std::set<std::string>{"dsp_brimwell.so"});
}

// A copy of the renderer in `prefix` + `tool` with the plug-in in `prefix` +
// `pluginDirectory`, and a power-off settings file beside the plug-in.
struct Layout {
    // Path of the copied renderer.
    std::string tool;
    // Path of the settings file copied beside the plug-in.
    std::string besidePlugin;
};
Layout makeLayout(const std::string& prefix, const std::string& tool,
                  const std::string& pluginDirectory, const std::string& settings) {
    // The settings path is the plug-in directory plus the name the plug-in reads beside itself.
    Layout layout{prefix + tool, prefix + pluginDirectory + "/" + kSettingsFileName};
    fs::create_directories(fs::path(layout.tool).parent_path());
    fs::create_directories(prefix + pluginDirectory);
    // The renderer is copied, so its own location is the one inside the layout.
    fs::copy_file(BRIMWELL_RENDER_PATH, layout.tool);
    copyPluginInto(prefix + pluginDirectory);
    fs::copy_file(settings, layout.besidePlugin);
    // The old time lets a test see whether a run rewrote the file.
    setOldModificationTime(layout.besidePlugin);
    return layout;
}

TEST_F(ToolsTest, DefaultPluginIsFoundFromTheToolsPlaceAndUsesItsOwnSettings) {
    // The build tree's layout: the settings beside the plug-in, rewritten at
    // quit as in the player.
    std::vector<int16_t> input = excerpt(10000);
    writeWav(path("in.wav"), input, 2, 44100);
    std::string off = makeSettings("off.cfg", {"power-on=0"});
    // Tool in build/tools and plug-in in build itself, so the renderer finds the plug-in one
    // folder above its own.
    Layout build = makeLayout(path("build"), "/tools/brimwell-render", "", off);
    Outcome rendered = run(build.tool, {path("in.wav"), path("build.wav")});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    // The output equals the input, so the power-off file beside the plug-in was read.
    EXPECT_TRUE(readAudio(path("build.wav")).samples == input);
    // The file's time has moved, so it was written back at quit.
    EXPECT_NE(modificationTime(build.besidePlugin).tv_sec, 978307200);
    SettingsRecord record{};
    EXPECT_EQ(ReadSettingsFile(build.besidePlugin.c_str(), &record), kReadOk);
    // The rewritten file still holds power off.
    EXPECT_EQ(record.powerOn, 0);

    // Neither there: a plug-in error that names both places.
    std::string lonely = path("lonely/bin/brimwell-render");
    fs::create_directories(fs::path(lonely).parent_path());
    fs::copy_file(BRIMWELL_RENDER_PATH, lonely);
    Outcome missing = run(lonely, {path("in.wav"), path("missing.wav")});
    // Exit code 4 is the plug-in class in the help's table.
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_NE(missing.err.find(path("lonely/dsp_brimwell.so")), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find(path("lonely/lib/brimwell/dsp_brimwell.so")), std::string::npos) << missing.err;
    // No output is made when the plug-in cannot be found.
    EXPECT_FALSE(fs::exists(path("missing.wav")));
}

TEST_F(ToolsTest, InstalledRendererUsesTheUsersSettingsAndWritesNothingBesideThePlugin) {
    std::vector<int16_t> input = excerpt(10000);
    writeWav(path("in.wav"), input, 2, 44100);
    const std::string off = makeSettings("off.cfg", {"power-on=0"});
    // The installed layout: renderer in usr/bin, plug-in in usr/lib/brimwell with a power-off file
    // beside it.
    const Layout installed = makeLayout(path("usr"), "/bin/brimwell-render", "/lib/brimwell", off);
    // A render with the fixture's plug-in, which has no settings anywhere, gives the defaults
    // output to compare against.
    ASSERT_EQ(render({"--plugin", plugin_, path("in.wav"), path("defaults.wav")}).exitCode, 0);
    const std::vector<int16_t> withDefaults = readAudio(path("defaults.wav")).samples;
    // The defaults must change the audio, or power off and defaults could not be told apart.
    ASSERT_FALSE(withDefaults == input);
    // XDG_CONFIG_HOME is dir_/config in every child, so this is the user's settings file.
    const std::string userFile = path("config/brimwell/") + kSettingsFileName;

    // Cases run in order and each prepare builds on what the previous one left: the junk file
    // replaces the copied one, and the last case swaps the whole folder for a plain file.
    const struct {
        const char* label;
        std::function<void()> prepare;  // the user's settings folder
        int exitCode;
        bool powerOff;        // rendered with the user's power-off file, else with the defaults
        const char* message;  // on stderr, or null
    } cases[] = {
        {"no settings of the user's", [] {}, 0, false, nullptr},
        {"the user's file",
         [&] {
             fs::create_directories(path("config/brimwell"));
             fs::copy_file(off, userFile);
         },
         0, true, nullptr},
        {"the user's file is not one", [&] { writeFileText(userFile, "junk"); }, 0, false,
         "is not a settings file (wrong magic number or too short); rendering with the defaults"},
        {"the settings folder cannot be read",
         [&] {
             // A plain file named config means the settings folder cannot be read.
             fs::remove_all(path("config"));
             writeFileText(path("config"), "a file where the folder should be");
         },
         2, false, "cannot read the settings folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        // The user's bytes before the run, or empty when there is no file.
        const std::string userBytes = fs::is_regular_file(userFile) ? readFileText(userFile) : "";
        // Removing the previous output gives meaning to the check that a failed run writes none.
        fs::remove(path("out.wav"));
        Outcome rendered = run(installed.tool, {path("in.wav"), path("out.wav")});
        EXPECT_EQ(rendered.exitCode, c.exitCode) << rendered.err;
        if (c.message != nullptr) {
            EXPECT_NE(rendered.err.find(c.message), std::string::npos) << rendered.err;
        }
        if (c.exitCode == 0) {
            // The first case renders with the defaults although the file beside the plug-in says
            // power off: the installed renderer does not use that file.
            EXPECT_TRUE(readAudio(path("out.wav")).samples == (c.powerOff ? input : withDefaults));
        } else {
            EXPECT_FALSE(fs::exists(path("out.wav")));
        }
        // Never written: the user's file, or anything beside the plug-in.
        if (fs::is_regular_file(userFile)) {
            EXPECT_EQ(readFileText(userFile), userBytes);
        }
        // The file beside the plug-in keeps its old time through every case.
        EXPECT_EQ(modificationTime(installed.besidePlugin).tv_sec, 978307200);
        // Only the library and its settings file remain in the plug-in's folder.
        EXPECT_EQ(entriesOf(path("usr/lib/brimwell")), (std::set<std::string>{"dsp_brimwell.so", kSettingsFileName}));
        EXPECT_TRUE(entriesOf(childTemp_).empty());
    }
}

TEST_F(ToolsTest, PresetsStartTheSettingsAndSetAppliesOnTop) {
    writeWav(path("in.wav"), excerpt(20000), 2, 44100);
    // The second entry of the preset table, and the file the build wrote for it.
    const std::string builtIn = presets()[1].name;
    const std::string builtInFile = std::string(BRIMWELL_PRESETS_DIR) + "/" + builtIn + ".cfg";
    fs::create_directories(path("config/brimwell/presets"));
    // A user preset named mine, made by the config tool in the user's presets folder.
    makeSettings("config/brimwell/presets/mine.cfg", {"power-on=off"});
    const struct {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> sameAs;  // the same render by --settings
    } cases[] = {
        {"built in", {"--preset", builtIn}, {"--settings", builtInFile}},
        {"built in, --set on top", {"--preset=" + builtIn, "--set", "wet=0.1"},
         {"--settings", builtInFile, "--set", "wet=0.1"}},
        {"the user's", {"--preset", "mine"}, {"--settings", path("config/brimwell/presets/mine.cfg")}},
    };
    // Each preset render must be byte-identical to the render with the matching --settings, with
    // --set applied on top in the same way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments = {"--plugin", plugin_};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {path("in.wav"), path("preset.wav")});
        Outcome rendered = render(arguments);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        arguments = {"--plugin", plugin_};
        arguments.insert(arguments.end(), c.sameAs.begin(), c.sameAs.end());
        arguments.insert(arguments.end(), {path("in.wav"), path("same.wav")});
        ASSERT_EQ(render(arguments).exitCode, 0);
        // Whole files are compared, headers included.
        EXPECT_TRUE(readFileText(path("preset.wav")) == readFileText(path("same.wav")));
    }

    // An unknown name lists the built-in and user presets in its message, a name with a path is
    // not looked up as a file, --preset with --settings is a usage error, and a user preset that
    // is not a settings file is an input error with exit 2.
    const struct {
        const char* label;
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> messages;
    } refused[] = {
        {"unknown", {"--preset", "loudest"}, 1, {"unknown preset \"loudest\"", builtIn, "mine"}},
        {"a path", {"--preset", "../presets/mine"}, 1, {"unknown preset"}},
        {"with --settings", {"--preset", "mine", "--settings", builtInFile}, 1, {"give one"}},
        {"the user's preset is not a settings file", {"--preset", "broken"}, 2, {"is not a settings file"}},
    };
    // The broken user preset is written only now, after the good cases have run.
    writeFileText(path("config/brimwell/presets/broken.cfg"), "junk");
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        std::vector<std::string> arguments = {"--plugin", plugin_};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        arguments.insert(arguments.end(), {path("in.wav"), path("refused.wav")});
        Outcome outcome = render(arguments);
        EXPECT_EQ(outcome.exitCode, r.exitCode);
        for (const std::string& message : r.messages)
            EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
        // No refused run leaves an output file.
        EXPECT_FALSE(fs::exists(path("refused.wav")));
    }
}

TEST_F(ToolsTest, NonStereoFilesPassThroughWithTheirShape) {
    const struct {
        int channels;
        int sampleRate;
    } shapes[] = {{1, 22050}, {3, 48000}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.channels);
        std::vector<int16_t> input = patternSignal(5000, shape.channels);
        writeWav(path("in.wav"), input, shape.channels, shape.sampleRate);
        // --flush is passed and still adds no frames to audio that is passed through.
        Outcome rendered = render({"--plugin", plugin_, "--flush", path("in.wav"), path("out.wav")});
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        Audio output = readAudio(path("out.wav"));
        EXPECT_EQ(output.channels, shape.channels);
        EXPECT_EQ(output.sampleRate, shape.sampleRate);
        // Samples, channel count and rate all stay as in the input.
        EXPECT_TRUE(output.samples == input);
        EXPECT_NE(rendered.out.find("passed through unprocessed: the plug-in processes 16-bit stereo only"),
                  std::string::npos)
            << rendered.out;
    }
}

TEST_F(ToolsTest, FloatAndWideInputsReachThePluginAs16BitSamples) {
    // Power off, so the output is what the plug-in was handed.
    std::string off = makeSettings("off.cfg", {"power-on=0"});
    // The expected values scale by 32768, round to nearest and clamp: 0.5 gives 16384, 1.5 gives
    // 32767, -2.0 gives -32768, 1/32768 gives 1, -0.75/32768 gives -1, 0.4/32768 gives 0, and NaN
    // gives 0.
    const float floats[] = {0.5f, -0.25f, 1.5f, -2.0f, 1.0f / 32768, -0.75f / 32768, 0.4f / 32768, NAN};
    const int16_t fromFloats[] = {16384, -8192, 32767, -32768, 1, -1, 0, 0};
    // The expected values are the top 16 bits rounded by the bits below: 0x1234C000 has 0xC000
    // under the cut, more than half, so 0x1235; 0x0000C000 rounds up to 1; 0x7fffff00 would round
    // past the top and is held at 32767.
    const int32_t wide[] = {0x1234C000, -0x40000000, 0x7fffff00, 0x0000C000};  // 24-bit samples, high-aligned
    const int16_t fromWide[] = {0x1235, -0x4000, 32767, 1};

    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path("float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Four stereo frames: the eight floats above.
    sf_writef_float(file, floats, 4);
    sf_close(file);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    file = sf_open(path("wide.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Two stereo frames: the four 24-bit values.
    sf_writef_int(file, wide, 2);
    sf_close(file);

    ASSERT_EQ(render({"--plugin", plugin_, "--settings", off, path("float.wav"), path("float-out.wav")}).exitCode, 0);
    ASSERT_EQ(render({"--plugin", plugin_, "--settings", off, path("wide.wav"), path("wide-out.wav")}).exitCode, 0);
    // The plug-in is off, so these are the samples it was handed.
    EXPECT_EQ(readAudio(path("float-out.wav")).samples, std::vector<int16_t>(std::begin(fromFloats), std::end(fromFloats)));
    EXPECT_EQ(readAudio(path("wide-out.wav")).samples, std::vector<int16_t>(std::begin(fromWide), std::end(fromWide)));
}

TEST_F(ToolsTest, OutputFormatFollowsTheExtension) {
    writeWav(path("in.wav"), excerpt(8000), 2, 44100);
    // The WAV render is the reference for the lossless formats.
    ASSERT_EQ(render({"--plugin", plugin_, path("in.wav"), path("out.wav")}).exitCode, 0);
    Audio reference = readAudio(path("out.wav"));
    const struct {
        const char* name;
        int format;
        bool lossless;
    } formats[] = {
        {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
        {"OUT.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
        {"out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true},
        {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    };
    // The extension is matched regardless of case, so OUT.AIF is AIFF like out.aiff; Ogg Vorbis is
    // lossy, so only its format and channel count are checked.
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        Outcome rendered = render({"--plugin", plugin_, path("in.wav"), path(format.name)});
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        Audio output = readAudio(path(format.name));
        EXPECT_EQ(output.format, format.format);
        EXPECT_EQ(output.channels, 2);
        if (format.lossless) {
            EXPECT_TRUE(output.samples == reference.samples);
        }
    }
}

// --- brimwell-render: pipes, --set and --align. ---

TEST_F(ToolsTest, StandardInputAndOutputCarryTheFileRender) {
    std::vector<int16_t> input = excerpt(8000);
    writeWav(path("in.wav"), input, 2, 44100);
    writeWav(path("in.flac"), input, 2, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(render({"--plugin", plugin_, path("in.wav"), path("ref.wav")}).exitCode, 0);
    // The file render's raw bytes, for the WAV cases that must match it byte for byte.
    const std::string referenceBytes = readFileText(path("ref.wav"));
    const Audio reference = readAudio(path("ref.wav"));
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        const char* standardInput;  // a file fed to standard input, or null
        int format;
    } cases[] = {
        {"WAV on standard input to a file", {"-", "@out.wav"}, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"FLAC on standard input (it needs seeking)", {"-", "@out.wav"}, "in.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"a file to standard output", {"@in.wav", "-t", "wav", "-"}, nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"standard input to standard output as FLAC", {"--type=FLAC", "-", "-"}, "in.wav",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"--type beats the extension", {"-t", "aiff", "@in.wav", "@out.wav"}, nullptr,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments = {"--plugin", plugin_};
        // "@" names become paths in this test's directory, while "-" stays as standard input or
        // output.
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
        Outcome rendered = render(arguments, c.standardInput ? path(c.standardInput) : "");
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        // A final "-" means the audio went to standard output.
        const bool toStandardOutput = arguments.back() == "-";
        if (toStandardOutput) {
            // The audio alone on stdout; the summary on stderr.
            writeFileText(path("out.wav"), rendered.out);
            // The summary moves to standard error, where it starts with "standard output:".
            EXPECT_NE(rendered.err.find("standard output: 8000 frames in"), std::string::npos) << rendered.err;
        } else {
            EXPECT_NE(rendered.out.find("8000 frames in"), std::string::npos) << rendered.out;
        }
        Audio output = readAudio(path("out.wav"));
        EXPECT_EQ(output.format, c.format);
        EXPECT_TRUE(output.samples == reference.samples);
        // A WAV sent through a pipe must still be byte-identical to the file render.
        if (c.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
            EXPECT_TRUE(readFileText(path("out.wav")) == referenceBytes);
        }
        fs::remove(path("out.wav"));
        // Reading standard input leaves no temporary copy behind.
        EXPECT_TRUE(entriesOf(childTemp_).empty());
    }
}

TEST_F(ToolsTest, SetRendersWithChangedSettingsAndWritesNoSettingsFile) {
    writeWav(path("in.wav"), excerpt(20000), 2, 44100);
    std::string base = makeSettings("base.cfg", {"enable-fft-eq=on", "wet=0.9"});
    // The old time and saved bytes show at the end that --settings only reads the file.
    setOldModificationTime(base);
    const std::string baseBytes = readFileText(base);
    // A render with the defaults, which both --set cases must differ from.
    ASSERT_EQ(render({"--plugin", referencePlugin("plain", ""), path("in.wav"), path("plain.wav")}).exitCode, 0);
    const struct {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> sameAsFile;  // brimwell-config assignments of the same settings
    } cases[] = {
        {"from the defaults", {"--set", "enable-hard-limiter=on", "--set=limit-left=9000"},
         {"enable-hard-limiter=on", "limit-left=9000"}},
        {"on top of --settings, the last --set of a field winning",
         {"--settings", base, "--set", "wet=0.2", "--set", "room-size=0.9", "--set", "wet=0.1"},
         {"enable-fft-eq=on", "wet=0.1", "room-size=0.9"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string tag = std::to_string(index++);
        std::vector<std::string> arguments = {"--plugin", plugin_};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {path("in.wav"), path("set" + tag + ".wav")});
        Outcome rendered = render(arguments);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        // The same settings written to a file by the config tool and rendered with --settings must
        // give identical samples.
        std::string file = makeSettings("same" + tag + ".cfg", c.sameAsFile);
        ASSERT_EQ(render({"--plugin", plugin_, "--settings", file, path("in.wav"), path("file" + tag + ".wav")}).exitCode,
                  0);
        Audio output = readAudio(path("set" + tag + ".wav"));
        EXPECT_TRUE(output.samples == readAudio(path("file" + tag + ".wav")).samples);
        // The changes must reach the audio, not only the settings.
        EXPECT_FALSE(output.samples == readAudio(path("plain.wav")).samples);
    }
    EXPECT_EQ(readFileText(base), baseBytes);
    EXPECT_EQ(modificationTime(base).tv_sec, 978307200);
    EXPECT_TRUE(entriesOf(childTemp_).empty());
    EXPECT_EQ(entriesOf(dir_ + "/plugin"), std::set<std::string>{"dsp_brimwell.so"});
}

TEST_F(ToolsTest, AlignPutsAnImpulseAtItsInputFrameAndKeepsTheLength) {
    constexpr size_t kFrames = 30000;
    constexpr size_t kAt = 15000;
    std::vector<int16_t> impulse(kFrames * 2, 0);
    // One nonzero frame, 20000 on both channels, halfway through an otherwise silent input.
    impulse[kAt * 2] = impulse[kAt * 2 + 1] = 20000;
    writeWav(path("impulse.wav"), impulse, 2, 44100);
    // The frame of the largest left sample.
    auto peakFrame = [](const Audio& audio) {
        // Ties keep the earliest frame, since only a strictly larger sample moves best.
        size_t best = 0;
        for (size_t frame = 0; frame < audio.frames(); ++frame)
            if (std::abs(audio.samples[2 * frame]) > std::abs(audio.samples[2 * best])) best = frame;
        return best;
    };
    const struct {
        const char* label;
        std::vector<std::string> settings;
        const char* block;
        size_t lead;  // frames ahead of the input without --align
    } cases[] = {
        // The limiter's 255 frames are swallowed at the start, not put ahead.
        {"the limiter alone", {"--set", "enable-reverb=off"}, "576", 0},
        {"with the FFT equaliser", {"--set", "enable-reverb=off", "--set", "enable-fft-eq=on"}, "1000", 12286},
        {"with every stage on", {"--set", "enable-fft-eq=on", "--set", "enable-hard-limiter=on"}, "4097", 12286},
        {"power off", {"--set", "power-on=off", "--set", "enable-fft-eq=on"}, "576", 0},
    };
    // The FFT equaliser puts 12286 frames ahead of the input at blocks of 1000 and 4097 alike,
    // while power off adds none even with the equaliser switched on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* mode : {"--align", "--flush"}) {
            std::vector<std::string> arguments = {"--plugin", plugin_, "--block", c.block, mode};
            arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
            arguments.insert(arguments.end(), {path("impulse.wav"), path("out.wav")});
            Outcome rendered = render(arguments);
            ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
            Audio output = readAudio(path("out.wav"));
            // Both modes keep the input's 30000 frames.
            EXPECT_EQ(output.frames(), kFrames);
            if (std::string(mode) == "--align") {
                // With --align the impulse comes out at frame 15000, where it went in, and the
                // summary states how many leading frames were dropped.
                EXPECT_EQ(peakFrame(output), kAt);
                EXPECT_NE(rendered.out.find("aligned: " + std::to_string(c.lead) + " leading frames dropped"),
                          std::string::npos)
                    << rendered.out;
            } else {
                EXPECT_EQ(peakFrame(output), kAt + c.lead);  // what --align removes
            }
        }
    }
}

// --- brimwell-render: failures. ---

struct RenderFailure {
    const char* label;
    // Built when the case runs, so "@" names expand against the fixture's directory.
    std::function<std::vector<std::string>(ToolsTest&)> arguments;
    int exitCode;
    std::vector<std::string> messages;
};

class RenderFailureTest : public ToolsTest {
protected:
    // Runs one failing render and checks what every failure must leave: the exit code, each
    // message on standard error, a one-line renderer report, the earlier output and directory
    // untouched, no temporaries and nothing on standard output.
    void expectFailure(const RenderFailure& failure) {
        SCOPED_TRACE(failure.label);
        // An earlier good output that a failed run must not touch.
        writeFileText(path("out.wav"), "an earlier render");
        // Taken after out.wav exists, so any temporary file or new output left behind changes the
        // set.
        std::set<std::string> before = entriesOf(dir_);
        Outcome outcome = render(failure.arguments(*this));
        EXPECT_EQ(outcome.exitCode, failure.exitCode) << outcome.err;
        for (const std::string& message : failure.messages)
            EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
        // The renderer's own report is one line.
        size_t ownLine = outcome.err.find("brimwell-render: ");
        ASSERT_NE(ownLine, std::string::npos) << outcome.err;
        // The first newline after the renderer's own line must be the last character of standard
        // error: its report is one line and ends the text, while lines from the plug-in may come
        // before it.
        EXPECT_EQ(outcome.err.find('\n', ownLine), outcome.err.size() - 1) << outcome.err;
        EXPECT_EQ(readFileText(path("out.wav")), "an earlier render");
        EXPECT_EQ(entriesOf(dir_), before);
        EXPECT_TRUE(entriesOf(childTemp_).empty());
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    }

    void SetUp() override {
        ToolsTest::SetUp();
        // Every failure case has a valid 3000-frame input and a text file that is neither audio,
        // library nor settings.
        writeWav(path("in.wav"), excerpt(3000), 2, 44100);
        writeFileText(path("text.txt"), "not audio, not a library, not settings\n");
    }
};

TEST_F(RenderFailureTest, EveryFailureExitsNonZeroWithItsMessageAndKeepsTheOutput) {
    auto plain = [](std::vector<std::string> extra) {
        // The arguments start with the fixture's plug-in; a --plugin among the extras comes later
        // and is the one the case means.
        return [extra](ToolsTest& t) {
            std::vector<std::string> arguments = {"--plugin", t.pluginPath()};
            for (const std::string& argument : extra) arguments.push_back(t.expand(argument));
            return arguments;
        };
    };
    // Exit codes by class: 1 usage, 2 input or settings, 3 output, 4 plug-in; the FAKE_PLUGIN
    // libraries come from the build.
    const std::vector<RenderFailure> failures = {
        {"missing input", plain({"@missing.wav", "@out.wav"}), 2, {"cannot read input"}},
        {"input that is not audio", plain({"@text.txt", "@out.wav"}), 2, {"cannot read input"}},
        {"unknown output format", plain({"@in.wav", "@out.xyz"}), 3, {"unknown output format"}},
        {"output without extension", plain({"@in.wav", "@out"}), 3, {"unknown output format"}},
        {"output inside a file", plain({"@in.wav", "@text.txt/out.wav"}), 3, {"cannot write output"}},
        {"output is a directory", plain({"@in.wav", "@dir.wav"}), 3, {"is a directory"}},
        {"plug-in that is not a library", plain({"--plugin", "@text.txt", "@in.wav", "@out.wav"}), 4,
         {"cannot load the plug-in"}},
        {"missing plug-in", plain({"--plugin", "@none.so", "@in.wav", "@out.wav"}), 4, {"cannot load the plug-in"}},
        {"library without the entry", plain({"--plugin", FAKE_PLUGIN_NO_ENTRY_PATH, "@in.wav", "@out.wav"}), 4,
         {"no winampDSPGetHeader2"}},
        {"init fails", plain({"--plugin", FAKE_PLUGIN_INIT_FAILS_PATH, "@in.wav", "@out.wav"}), 4,
         {"Fatal Error: Can't INIT DSP Array, 2 errors!", "init failed"}},
        {"impossible frame count", plain({"--plugin", FAKE_PLUGIN_BAD_COUNT_PATH, "@in.wav", "@out.wav"}), 4,
         {"returned 1728 frames for a block of 576"}},
        {"flush that never ends", plain({"--plugin", FAKE_PLUGIN_SWALLOWS_PATH, "--flush", "@in.wav", "@out.wav"}), 4,
         {"--flush gave up"}},
        {"missing settings file", plain({"--settings", "@missing.cfg", "@in.wav", "@out.wav"}), 2,
         {"settings file", "missing.cfg"}},
        {"settings file that is not one", plain({"--settings", "@text.txt", "@in.wav", "@out.wav"}), 2,
         {"is not a settings file"}},
        {"settings file of a later version", plain({"--settings", "@v4.cfg", "@in.wav", "@out.wav"}), 2,
         {"version above 3"}},
        {"block 0", plain({"--block", "0", "@in.wav", "@out.wav"}), 1, {"--block wants"}},
        {"negative block", plain({"--block", "-5", "@in.wav", "@out.wav"}), 1, {"--block wants"}},
        {"block not a number", plain({"--block=12x", "@in.wav", "@out.wav"}), 1, {"--block wants"}},
        {"absurd block", plain({"--block", "1048577", "@in.wav", "@out.wav"}), 1, {"--block wants"}},
        {"huge block number", plain({"--block", "99999999999999999999", "@in.wav", "@out.wav"}), 1, {"--block wants"}},
        {"block without value", plain({"@in.wav", "@out.wav", "--block"}), 1, {"--block needs a value"}},
        {"block too large for the channels", plain({"--block", "1048576", "@wide.wav", "@out.wav"}), 1,
         {"too large for 32 channels"}},
        {"unknown option", plain({"--fast", "@in.wav", "@out.wav"}), 1, {"unknown option \"--fast\""}},
        {"--set of an unknown field", plain({"--set", "loudness=1", "@in.wav", "@out.wav"}), 1,
         {"--set: unknown field \"loudness\""}},
        {"--set with a bad value", plain({"--set=wet=abc", "@in.wav", "@out.wav"}), 1, {"bad value \"abc\" for wet"}},
        {"--set without a value", plain({"--set", "wet", "@in.wav", "@out.wav"}), 1, {"is not NAME=VALUE"}},
        {"--set with a bad settings file", plain({"--settings", "@text.txt", "--set", "wet=0.5", "@in.wav", "@out.wav"}),
         2, {"is not a settings file"}},
        {"standard output without a type", plain({"@in.wav", "-"}), 1, {"standard output needs --type"}},
        {"unknown type", plain({"-t", "xyz", "@in.wav", "@out.wav"}), 1, {"unknown output type \"xyz\""}},
        {"type the rate does not allow", plain({"--type", "opus", "@in.wav", "@out.wav"}), 3, {"cannot write"}},
        {"one operand", plain({"@out.wav"}), 1, {"expected INPUT and OUTPUT"}},
        {"demo with an input", plain({"--demo", "@in.wav", "@out.wav"}), 1, {"--demo takes only OUTPUT"}},
    };
    // A directory where the output file should go, for the "is a directory" case.
    fs::create_directory(path("dir.wav"));
    // 32 channels and 10 frames: with this file a block of 1048576 frames is refused with its own
    // message, while 1048577 gets the general --block message for the stereo input.
    writeWav(path("wide.wav"), patternSignal(10, 32), 32, 44100);
    // A valid file written by the config tool, with byte 4, which holds the version, then set to
    // 4.
    std::string version4 = readFileText(makeSettings("v4.cfg", {"wet=0.5"}));
    version4[4] = 4;
    writeFileText(path("v4.cfg"), version4);
    // All cases share one fixture; expectFailure rewrites out.wav before each.
    for (const RenderFailure& failure : failures) expectFailure(failure);
}

TEST_F(RenderFailureTest, InterruptedRenderLeavesNoTrace) {
    std::string settings = makeSettings("s.cfg", {"wet=0.5"});
    writeFileText(path("out.wav"), "an earlier render");
    std::set<std::string> before = entriesOf(dir_);
    // start returns at once, so the test can watch the files while the hanging plug-in keeps the
    // render running.
    pid_t child = start(BRIMWELL_RENDER_PATH,
                        {"--plugin", FAKE_PLUGIN_HANGS_PATH, "--settings", settings, path("in.wav"), path("out.wav")});
    // Wait until the temporary output and the private copy exist, then stop it.
    bool underway = false;
    // Polls every 10 ms, for up to 1000 tries, about ten seconds, for a name beginning ".out.wav."
    // beside the output and for anything in childTemp_.
    for (int tries = 0; tries < 1000 && !underway; ++tries) {
        usleep(10000);
        bool temporaryOutput = false;
        for (const std::string& name : entriesOf(dir_)) temporaryOutput |= name.rfind(".out.wav.", 0) == 0;
        underway = temporaryOutput && !entriesOf(childTemp_).empty();
    }
    EXPECT_TRUE(underway);
    // SIGTERM while both temporaries exist; the checks below require them removed and the earlier
    // out.wav kept.
    kill(child, SIGTERM);
    Outcome outcome = finish(child);
    // 128 + SIGTERM, as finish reads a death by signal.
    EXPECT_EQ(outcome.exitCode, 128 + SIGTERM);
    EXPECT_EQ(readFileText(path("out.wav")), "an earlier render");
    EXPECT_EQ(entriesOf(dir_), before);
    EXPECT_TRUE(entriesOf(childTemp_).empty());
}

// --- brimwell-render: whole libraries. ---

// Files under a folder, relative to it, temporaries included.
std::set<std::string> filesUnder(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), directory).string());
    return names;
}

// libsndfile's metadata strings, by SF_STR_* identity.
std::map<int, std::string> tagsOf(const std::string& path) {
    std::map<int, std::string> tags;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return tags;
    for (int identity = SF_STR_FIRST; identity <= SF_STR_LAST; ++identity)
        if (const char* text = sf_get_string(file, identity)) tags[identity] = text;
    sf_close(file);
    return tags;
}

// The ten tags written into every library song.
constexpr int kEveryTag[] = {SF_STR_TITLE,   SF_STR_COPYRIGHT, SF_STR_SOFTWARE,    SF_STR_ARTIST, SF_STR_COMMENT,
                             SF_STR_DATE,    SF_STR_ALBUM,     SF_STR_LICENSE,     SF_STR_TRACKNUMBER, SF_STR_GENRE};

// A small library in nested folders: four formats with every tag set, a
// truncated WAV and a text file.
class LibraryTest : public ToolsTest {
protected:
    // A library file, its format, and the tags that survive a render in that format.
    struct Song {
        const char* path;
        int format;
        std::vector<int> tagsKept;  // what the format holds
    };
    // WAV keeps every tag except SF_STR_LICENSE, AIFF only the first five, and FLAC and Ogg all
    // ten.
    const std::vector<Song> songs_ = {
        {"top.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         {SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_DATE, SF_STR_ALBUM,
          SF_STR_TRACKNUMBER, SF_STR_GENRE}},
        {"rock/album/song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, std::vector<int>(std::begin(kEveryTag), std::end(kEveryTag))},
        {"rock/song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, std::vector<int>(std::begin(kEveryTag), std::end(kEveryTag))},
        {"jazz/tune.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
         {SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST, SF_STR_COMMENT}},
    };

    void SetUp() override {
        ToolsTest::SetUp();
        int index = 0;
        for (const Song& song : songs_) {
            const std::string file = path(std::string("lib/") + song.path);
            fs::create_directories(fs::path(file).parent_path());
            SF_INFO info{};
            info.channels = 2;
            info.samplerate = 44100;
            info.format = song.format;
            SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
            ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
            // Every tag is set to "tag N" with its identity, so a read-back tag shows which one it
            // was.
            for (int identity : kEveryTag)
                sf_set_string(handle, identity, ("tag " + std::to_string(identity)).c_str());
            // Lengths of 12000, 13000, 14000 and 15000 frames, one per song.
            std::vector<int16_t> samples = patternSignal(12000 + 1000 * static_cast<size_t>(index++), 2);
            sf_writef_short(handle, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
            sf_close(handle);
        }
        writeWav(path("lib/jazz/broken.wav"), excerpt(20000), 2, 44100);
        // A 20000-frame WAV cut to 40000 bytes keeps 9989 whole frames: 39956 bytes of audio at 4
        // bytes a frame, leaving 44 bytes for the header.
        fs::resize_file(path("lib/jazz/broken.wav"), 40000);
        // A non-audio file, counted as skipped.
        writeFileText(path("lib/notes.txt"), "not audio\n");
    }

    Outcome renderLibrary(const std::vector<std::string>& options, const std::string& outputDirectory) {
        std::vector<std::string> arguments = {"--plugin", plugin_};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The library folder is INPUT, and -o names the output folder.
        arguments.insert(arguments.end(), {path("lib"), "-o", path(outputDirectory)});
        return render(arguments);
    }

    // The output tree mirrors the songs' relative paths; the broken WAV and the text file have no
    // output.
    std::set<std::string> expectedOutputs() const {
        std::set<std::string> names;
        for (const Song& song : songs_) names.insert(song.path);
        return names;
    }
};

TEST_F(LibraryTest, MirrorsTheFoldersWithTagsAndTheSingleFileRenderWhateverTheJobs) {
    Outcome one = renderLibrary({"-j", "1"}, "one");
    // One job and two jobs must give the same files.
    Outcome two = renderLibrary({"--jobs=2"}, "two");
    for (const Outcome* outcome : {&one, &two}) {
        // The truncated file fails alone; the text file is passed over.
        EXPECT_EQ(outcome->exitCode, 5) << outcome->err;
        // The message gives the path and how many of the 20000 frames were present.
        EXPECT_NE(outcome->err.find(path("lib/jazz/broken.wav") + " is truncated: 9989 of the 20000 frames"),
                  std::string::npos)
            << outcome->err;
        // The summary counts the four songs rendered, notes.txt as not audio and broken.wav as
        // failed.
        EXPECT_NE(outcome->out.find("4 rendered, 1 skipped (0 up to date, 1 not audio), 1 failed"), std::string::npos)
            << outcome->out;
    }
    EXPECT_EQ(filesUnder(path("one")), expectedOutputs());
    EXPECT_EQ(filesUnder(path("two")), expectedOutputs());
    EXPECT_TRUE(entriesOf(childTemp_).empty());
    for (const Song& song : songs_) {
        SCOPED_TRACE(song.path);
        // A single-file render of the same input with the same extension, e.g. single.flac; substr
        // drops the dot.
        const std::string single = path("single." + fs::path(song.path).extension().string().substr(1));
        ASSERT_EQ(render({"--plugin", plugin_, path(std::string("lib/") + song.path), single}).exitCode, 0);
        const Audio expected = readAudio(single);
        for (const char* run : {"one/", "two/"}) {
            const std::string output = path(run + std::string(song.path));
            const Audio audio = readAudio(output);
            EXPECT_EQ(audio.format, song.format);
            EXPECT_TRUE(audio.samples == expected.samples);
            // Ogg streams get a random serial number; the others are the same bytes.
            if ((song.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) {
                EXPECT_TRUE(readFileText(output) == readFileText(single));
            }
            std::map<int, std::string> tags = tagsOf(output);
            std::set<int> kept;
            for (const auto& [identity, text] : tags) {
                kept.insert(identity);
                // Each kept tag must begin with the text written for its own identity.
                EXPECT_EQ(text.rfind("tag " + std::to_string(identity), 0), 0u) << text;
            }
            // The kept identities are exactly the format's list.
            EXPECT_EQ(kept, std::set<int>(song.tagsKept.begin(), song.tagsKept.end()));
        }
    }
}

TEST_F(LibraryTest, EveryFileGetsTheSettingsOfASingleFileRender) {
    // Power off beside the plug-in: read by a plain render, not by --set.
    fs::copy_file(makeSettings("off.cfg", {"power-on=off"}), dir_ + "/plugin/" + kSettingsFileName);
    // No options, --set, a built-in preset, and a --settings file with --set on top; with each, a
    // library render must produce the same bytes as a single-file render.
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"--set", "wet=0.9"}, {"--preset", "club-bass"}, {"--settings", path("off.cfg"), "--set", "power-on=on"}};
    int index = 0;
    for (const auto& options : optionSets) {
        const std::string tag = std::to_string(index++);
        SCOPED_TRACE(tag);
        std::vector<std::string> arguments = {"--plugin", plugin_};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<std::string> single = arguments;
        single.insert(single.end(), {path("lib/top.wav"), path("single" + tag + ".wav")});
        ASSERT_EQ(render(single).exitCode, 0);
        arguments.insert(arguments.end(), {path("lib/top.wav"), "-o", path("out" + tag)});
        ASSERT_EQ(render(arguments).exitCode, 0);
        EXPECT_TRUE(readFileText(path("out" + tag + "/top.wav")) == readFileText(path("single" + tag + ".wav")));
    }
    // The plain case read the power-off file beside the plug-in, so its output is the input
    // unchanged.
    EXPECT_TRUE(readAudio(path("out0/top.wav")).samples == readAudio(path("lib/top.wav")).samples);
}

TEST_F(LibraryTest, SkipsOutputsNewerThanTheirInputsUnlessForced) {
    // Without the truncated file the run succeeds with exit 0.
    fs::remove(path("lib/jazz/broken.wav"));
    ASSERT_EQ(renderLibrary({}, "out").exitCode, 0);
    // Outputs get the fixed old time; the inputs then get an earlier one, so every output is newer
    // than its input.
    for (const Song& song : songs_) setOldModificationTime(path(std::string("out/") + song.path));
    // Inputs older than their outputs: only tune.aiff's output is older than its input.
    for (const Song& song : songs_) {
        struct timespec times[2] = {{978300000, 0}, {978300000, 0}};
        utimensat(AT_FDCWD, path(std::string("lib/") + song.path).c_str(), times, 0);
    }
    struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    // UTIME_NOW in tv_nsec sets the time to the current time and ignores tv_sec.
    utimensat(AT_FDCWD, path("lib/jazz/tune.aiff").c_str(), now, 0);

    Outcome resumed = renderLibrary({}, "out");
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("1 rendered, 4 skipped (3 up to date, 1 not audio), 0 failed"), std::string::npos)
        << resumed.out;
    EXPECT_NE(modificationTime(path("out/jazz/tune.aiff")).tv_sec, 978307200);
    // top.wav was skipped, so its output keeps the old time.
    EXPECT_EQ(modificationTime(path("out/top.wav")).tv_sec, 978307200);

    // --force renders every song again regardless of times.
    Outcome forced = renderLibrary({"--force"}, "out");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.out.find("4 rendered, 1 skipped (0 up to date, 1 not audio), 0 failed"), std::string::npos)
        << forced.out;
    EXPECT_NE(modificationTime(path("out/top.wav")).tv_sec, 978307200);
}

TEST_F(LibraryTest, FileInputsTypeAndBadOperands) {
    // A file INPUT by its base name, in the format --type names.
    Outcome typed = render({"--plugin", plugin_, "-t", "flac", path("lib/top.wav"), path("lib/rock/song.ogg"), "-o",
                            path("typed")});
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    // Each output takes the input's base name with the --type extension, directly in the output
    // folder.
    EXPECT_EQ(filesUnder(path("typed")), (std::set<std::string>{"top.flac", "song.flac"}));
    EXPECT_EQ(readAudio(path("typed/top.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);

    writeFileText(path("a-file"), "in the way");
    // A missing INPUT is an input error (2), a file as --output-dir an output error (3), a bad
    // --jobs, standard input and --jobs without -o are usage errors (1), and a format the file
    // cannot be written in counts as a failed file (5).
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } refused[] = {
        {"missing INPUT", {"@lib", "@missing", "-o", "@out"}, 2, "missing"},
        {"--output-dir is a file", {"@lib", "-o", "@a-file"}, 3, "is not a directory"},
        {"-j 0", {"-j", "0", "@lib", "-o", "@out"}, 1, "--jobs wants"},
        {"-j not a number", {"-j", "two", "@lib", "-o", "@out"}, 1, "--jobs wants"},
        {"standard input", {"-", "-o", "@out"}, 1, "standard input"},
        {"--jobs without --output-dir", {"-j", "2", "@lib/top.wav", "@out.wav"}, 1, "--output-dir"},
        {"a format the output cannot hold", {"-t", "opus", "@lib/top.wav", "-o", "@out"}, 5, "cannot write"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        std::vector<std::string> arguments = {"--plugin", plugin_};
        for (const std::string& argument : r.arguments) arguments.push_back(expand(argument));
        Outcome outcome = render(arguments);
        EXPECT_EQ(outcome.exitCode, r.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(r.message), std::string::npos) << outcome.err;
        // The output folder, if made at all, holds no files.
        EXPECT_TRUE(!fs::exists(path("out")) || filesUnder(path("out")).empty());
        // The file given as --output-dir keeps its content.
        EXPECT_EQ(readFileText(path("a-file")), "in the way");
        EXPECT_TRUE(entriesOf(childTemp_).empty());
    }
}

TEST_F(LibraryTest, InterruptedLibraryRunRemovesItsTemporaries) {
    pid_t child = start(BRIMWELL_RENDER_PATH,
                        {"--plugin", FAKE_PLUGIN_HANGS_PATH, "-j", "2", path("lib"), "-o", path("out")});
    // Both jobs are inside the plug-in once both private copies exist.
    bool underway = false;
    for (int tries = 0; tries < 1000 && !underway; ++tries) {
        usleep(10000);
        // The hanging plug-in keeps each job inside it; two entries in childTemp_ mean both jobs
        // have started.
        underway = entriesOf(childTemp_).size() == 2;
    }
    EXPECT_TRUE(underway);
    // SIGINT, which finish reads as 130.
    kill(child, SIGINT);
    Outcome outcome = finish(child);
    EXPECT_EQ(outcome.exitCode, 130);
    // The output folder as it was asked for, with nothing in it.
    EXPECT_TRUE(entriesOf(path("out")).empty());
    EXPECT_TRUE(entriesOf(childTemp_).empty());
}

// The help must name every option and each exit code with its class.
TEST_F(ToolsTest, HelpDocumentsEveryOptionAndTheExitCodes) {
    Outcome help = render({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--block", "--settings", "--preset", "--set", "--type", "--output-dir", "--jobs",
                             "--force", "--align", "--plugin", "--flush", "--demo", "--version", "--help",
                             "Exit codes", "1  usage", "2  input", "3  output", "4  plug-in", "5  with", "130  with"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// BRIMWELL_VERSION_TEXT must be a string literal, since it is joined to the expected text at
// compile time; each tool prints its name and that text on one line.
TEST_F(ToolsTest, BothToolsReportTheProjectVersion) {
    EXPECT_STREQ(BRIMWELL_VERSION_TEXT, "1.2.0");
    Outcome renderVersion = render({"--version"});
    EXPECT_EQ(renderVersion.exitCode, 0);
    EXPECT_EQ(renderVersion.out, "brimwell-render " BRIMWELL_VERSION_TEXT "\n");
    Outcome configVersion = config({"--version"});
    EXPECT_EQ(configVersion.exitCode, 0);
    EXPECT_EQ(configVersion.out, "brimwell-config " BRIMWELL_VERSION_TEXT "\n");
}

// --- brimwell-config. ---

struct FieldLocation {
    const char* name;
    // Returns a reference to the field's 32 bits, so float and integer fields are set and read the
    // same way.
    std::function<uint32_t&(SettingsRecord&)> bits;
};

// Views a float's storage as an unsigned word, for exact bit patterns.
uint32_t& floatBits(float& value) { return *reinterpret_cast<uint32_t*>(&value); }
// Views a signed word's storage as unsigned, so the same accessors serve the switch words.
uint32_t& wordBits(int32_t& value) { return *reinterpret_cast<uint32_t*>(&value); }

// Every field's documented name and its place in the record.
std::vector<FieldLocation> allFields() {
    // The order matters: the first 13 entries are the float fields, which isFloatField relies on,
    // then the 16 enable words, then show-at-startup and power-on, 31 in all.
    std::vector<FieldLocation> fields = {
        {"field-surround", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.surroundWidth); }},
        {"real-surround", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.surroundAmount); }},
        {"bass", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.lowGain); }},
        {"soft", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.highGain); }},
        {"rotation", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.angleDegrees); }},
        {"gain-left", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.gainLeft); }},
        {"gain-right", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.gainRight); }},
        {"limit-left", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.limitLeft); }},
        {"limit-right", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.limitRight); }},
        {"room-size", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.roomSize); }},
        {"wet", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.wet); }},
        {"dry", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.dry); }},
        {"width", [](SettingsRecord& r) -> uint32_t& { return floatBits(r.reverbWidth); }},
    };
    // Words 4 to 14 go by their generic word names; the set test also writes enable-fft-eq as
    // word15.
    const char* enableNames[16] = {"enable-super-bass", "enable-reverb", "enable-rotation", "enable-hard-limiter",
                                   "word4", "word5", "word6", "word7", "word8", "word9", "word10", "word11",
                                   "word12", "word13", "word14", "enable-fft-eq"};
    for (int word = 0; word < 16; ++word)
        fields.push_back(
            {enableNames[word], [word](SettingsRecord& r) -> uint32_t& { return wordBits(r.enableFlags[word]); }});
    fields.push_back({"show-at-startup", [](SettingsRecord& r) -> uint32_t& { return wordBits(r.showAtStartup); }});
    fields.push_back({"power-on", [](SettingsRecord& r) -> uint32_t& { return wordBits(r.powerOn); }});
    return fields;
}

// True for the first 13 entries of allFields.
bool isFloatField(size_t index) { return index < 13; }

// The line of `show` output for field `name`.
std::string shownLine(const std::string& shown, const std::string& name) {
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0) return line;
    // An empty string when no line matches.
    return std::string();
}

TEST_F(ToolsTest, ConfigRoundTripsEveryFieldBitForBit) {
    // Awkward patterns on purpose: a NaN with payload, -0, a denormal, infinity.
    const uint32_t floatPatterns[13] = {0x7fc01234, 0x80000000, 0x00000001, 0x7f800000, 0x3eb33333,
                                        0xc2b40000, 0x3f800001, 0x46fffe00, 0x47000000, 0x3ecccccd,
                                        0x3f451eb8, 0x00800000, 0xbf000000};
    std::vector<FieldLocation> fields = allFields();
    SettingsRecord expected{};
    std::vector<std::string> arguments = {"set", path("all.cfg")};
    for (size_t i = 0; i < fields.size(); ++i) {
        // Word fields get i * -977 + 5, e.g. -12696 for field 13, so every word value is negative
        // and no two are equal.
        uint32_t bits = isFloatField(i) ? floatPatterns[i] : static_cast<uint32_t>(static_cast<int32_t>(i) * -977 + 5);
        // Field 14 is enable-reverb, set to the lowest int32 value.
        if (i == 14) bits = 0x80000000;  // the most negative word
        fields[i].bits(expected) = bits;
        char value[16];
        if (isFloatField(i))
            std::snprintf(value, sizeof value, "0x%08x", bits);
        else
            std::snprintf(value, sizeof value, "%d", static_cast<int32_t>(bits));
        arguments.push_back(std::string(fields[i].name) + "=" + value);
    }
    Outcome set = config(arguments);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    SettingsRecord written{};
    ASSERT_EQ(ReadSettingsFile(path("all.cfg").c_str(), &written), kReadOk);
    // The file read back must match the expected record byte for byte.
    EXPECT_EQ(std::memcmp(&written, &expected, sizeof expected), 0);

    // show names every field with its value (and a float's bits).
    Outcome shown = config({"show", path("all.cfg")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    std::istringstream lines(shown.out);
    std::vector<std::string> shownValues;
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string name, value, bits;
        // Each show line holds the name, the value and, for a float, its bits in parentheses; the
        // rest of the line is skipped below.
        lines >> name >> value;
        EXPECT_EQ(name, fields[i].name);
        if (isFloatField(i)) {
            lines >> bits;
            char hex[16];
            std::snprintf(hex, sizeof hex, "(0x%08x)", floatPatterns[i]);
            EXPECT_EQ(bits, hex) << name;
        } else {
            EXPECT_EQ(value, std::to_string(static_cast<int32_t>(fields[i].bits(expected)))) << name;
        }
        shownValues.push_back(std::string(fields[i].name) + "=" + value);
        std::string rest;
        std::getline(lines, rest);
    }

    // The decimals that show prints read back to the same bits (where a
    // decimal exists: NaN and infinity only have their bits).
    std::vector<std::string> again = {"set", path("again.cfg")};
    SettingsRecord expectedAgain = expected;
    SettingsRecord defaults = defaultRecord();
    for (size_t i = 0; i < shownValues.size(); ++i) {
        // A float whose exponent bits are all ones is NaN or infinity and has no decimal:
        // 0x7fc01234 and 0x7f800000 are left out, and since set starts from the defaults those
        // fields must then hold the default bits.
        bool decimalExists = !isFloatField(i) || (floatPatterns[i] & 0x7f800000) != 0x7f800000;
        if (decimalExists)
            again.push_back(shownValues[i]);
        else
            fields[i].bits(expectedAgain) = fields[i].bits(defaults);
    }
    ASSERT_EQ(config(again).exitCode, 0);
    SettingsRecord writtenAgain{};
    ASSERT_EQ(ReadSettingsFile(path("again.cfg").c_str(), &writtenAgain), kReadOk);
    // So every other value, -0 and the denormal included, prints as a decimal that reads back to
    // the same bits.
    EXPECT_EQ(std::memcmp(&writtenAgain, &expectedAgain, sizeof expectedAgain), 0);
}

TEST_F(ToolsTest, ConfigSetStartsFromTheDefaultsAndTakesDecimalsAndSwitches) {
    const struct {
        const char* assignment;
        // Applied to the default record to give what the file must hold.
        std::function<void(SettingsRecord&)> change;
    } cases[] = {
        {"enable-fft-eq=on", [](SettingsRecord& r) { r.enableFlags[15] = 38; }},
        {"word15=38", [](SettingsRecord& r) { r.enableFlags[15] = 38; }},
        {"enable-fft-eq=off", [](SettingsRecord& r) { r.enableFlags[15] = 0; }},
        {"enable-hard-limiter=on", [](SettingsRecord& r) { r.enableFlags[3] = 1; }},
        {"enable-reverb=off", [](SettingsRecord& r) { r.enableFlags[1] = 0; }},
        {"enable-super-bass=2", [](SettingsRecord& r) { r.enableFlags[0] = 2; }},
        {"power-on=off", [](SettingsRecord& r) { r.powerOn = 0; }},
        {"show-at-startup=0x00000000", [](SettingsRecord& r) { r.showAtStartup = 0; }},
        {"wet=0.35", [](SettingsRecord& r) { floatBits(r.wet) = 0x3eb33333; }},
        {"rotation=-90", [](SettingsRecord& r) { r.angleDegrees = -90.0f; }},
        {"gain-left=2.5e-1", [](SettingsRecord& r) { r.gainLeft = 0.25f; }},
        {"limit-right=0X46FFFE00", [](SettingsRecord& r) { r.limitRight = 32767.0f; }},
    };
    // On means 38 for enable-fft-eq but 1 for the hard limiter; values may be decimal, exponent or
    // hex with 0x or 0X, and hex gives the exact bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        std::string file = path("new.cfg");
        // Removed each time, so every case starts from the defaults and not from the previous
        // case's file.
        fs::remove(file);
        Outcome set = config({"set", file, c.assignment});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        SettingsRecord expected = defaultRecord();
        c.change(expected);
        SettingsRecord written{};
        ASSERT_EQ(ReadSettingsFile(file.c_str(), &written), kReadOk);
        EXPECT_EQ(std::memcmp(&written, &expected, sizeof expected), 0);
        // The file always has the settings size, whatever was changed.
        EXPECT_EQ(fs::file_size(file), kSettingsFileSize);
    }
    // show reads the values back by name.
    config({"set", path("eq.cfg"), "enable-fft-eq=on", "wet=0.35"});
    std::string shown = config({"show", path("eq.cfg")}).out;
    // show gives a switch's state after its number and, for a switch that is off, what on would
    // be.
    EXPECT_NE(shownLine(shown, "enable-fft-eq").find(" 38 (on)"), std::string::npos) << shown;
    EXPECT_NE(shownLine(shown, "wet").find(" 0.35 (0x3eb33333)"), std::string::npos) << shown;
    EXPECT_NE(shownLine(shown, "enable-hard-limiter").find(" 0 (off; on is 1)"), std::string::npos) << shown;
}

TEST_F(ToolsTest, ConfigDefaultsWritesTheDefaultRecord) {
    // A file with changes first, so defaults must overwrite an existing file, not merely create
    // one.
    std::string file = makeSettings("changed.cfg", {"wet=0.9", "enable-fft-eq=on", "power-on=0"});
    Outcome written = config({"defaults", file});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    SettingsRecord record{};
    ASSERT_EQ(ReadSettingsFile(file.c_str(), &record), kReadOk);
    SettingsRecord expected = defaultRecord();
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof expected), 0);
    EXPECT_EQ(bitsOf(record.surroundWidth), 0x3faa3d71u);  // the defaults are not all zero
    EXPECT_EQ(record.enableFlags[3], 0);
    // The default for the FFT equaliser word is 1, not the 38 that on writes.
    EXPECT_EQ(record.enableFlags[15], 1);
}

TEST_F(ToolsTest, ConfigRefusesFilesThatAreNotSettingsFilesAndLeavesThem) {
    std::string valid = readFileText(makeSettings("valid.cfg", {"wet=0.5"}));
    // A copy of the valid file with one byte replaced: offset 4 is the version and offset 8 the
    // payload size, as the expected messages show.
    auto withByte = [&](size_t offset, char value) {
        std::string bytes = valid;
        bytes[offset] = value;
        return bytes;
    };
    const struct {
        const char* label;
        std::string bytes;
        const char* message;
    } files[] = {
        {"text", "hello, this is not a settings file at all\n", "is not a settings file"},
        {"empty", "", "is not a settings file"},
        {"short header", valid.substr(0, 5), "is not a settings file"},
        {"version 4", withByte(4, 4), "version above 3"},
        {"version 2", withByte(4, 2), "version below 3"},
        {"payload 125", withByte(8, 125), "payload size above 124"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.label);
        std::string target = path("target.cfg");
        writeFileText(target, file.bytes);
        setOldModificationTime(target);
        // show, set and defaults must all refuse with exit 2 and leave the file as it was.
        for (std::vector<std::string> command : {std::vector<std::string>{"show", target},
                                                 std::vector<std::string>{"set", target, "wet=0.25"},
                                                 std::vector<std::string>{"defaults", target}}) {
            SCOPED_TRACE(command[0]);
            Outcome outcome = config(command);
            EXPECT_EQ(outcome.exitCode, 2);
            EXPECT_NE(outcome.err.find(file.message), std::string::npos) << outcome.err;
            EXPECT_EQ(readFileText(target), file.bytes);
            // The old time stays, so not even the same bytes were written back.
            EXPECT_EQ(modificationTime(target).tv_sec, 978307200);
        }
    }
    Outcome missing = config({"show", path("missing.cfg")});
    EXPECT_EQ(missing.exitCode, 2);
    // A missing file is also exit 2, with its own message.
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

TEST_F(ToolsTest, ConfigRefusesUnknownNamesAndBadValuesWritingNothing) {
    std::string existing = makeSettings("existing.cfg", {"wet=0.5"});
    std::string bytes = readFileText(existing);
    // Names must be known (word16 is past the last enable word), values must be the whole text
    // with no spaces, finite and within float range, hex at most 32 bits and not a negative hex
    // float, and switch words must be integers that fit in 32 bits.
    const struct {
        const char* assignment;
        const char* message;
    } refused[] = {
        {"loudness=1", "unknown field \"loudness\""},
        {"word16=1", "unknown field"},
        {"=1", "unknown field"},
        {"wet", "is not NAME=VALUE"},
        {"wet=", "bad value"},
        {"wet=abc", "bad value"},
        {"wet=0.5x", "bad value"},
        {"wet= 0.5", "bad value"},
        {"wet=1e60", "bad value"},
        {"wet=nan", "bad value"},
        {"wet=0x123456789", "bad value"},
        {"wet=0x", "bad value"},
        {"wet=-0x1p3", "bad value"},
        {"enable-reverb=maybe", "bad value"},
        {"enable-reverb=1.5", "bad value"},
        {"enable-reverb=2147483648", "bad value"},
        {"enable-reverb=-", "bad value"},
        {"power-on=0xg", "bad value"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.assignment);
        // A good assignment first: all or nothing.
        Outcome onExisting = config({"set", existing, "dry=0.1", r.assignment});
        EXPECT_EQ(onExisting.exitCode, 1);
        EXPECT_NE(onExisting.err.find(r.message), std::string::npos) << onExisting.err;
        EXPECT_EQ(readFileText(existing), bytes);
        Outcome onNew = config({"set", path("new.cfg"), "dry=0.1", r.assignment});
        EXPECT_EQ(onNew.exitCode, 1);
        // A refused set on a missing file creates no file.
        EXPECT_FALSE(fs::exists(path("new.cfg")));
    }
    EXPECT_EQ(entriesOf(dir_).count("new.cfg"), 0u);
    // An unknown command and set with no assignment are usage errors.
    EXPECT_EQ(config({"frobnicate", existing}).exitCode, 1);
    EXPECT_EQ(config({"set", existing}).exitCode, 1);
}

TEST_F(ToolsTest, PresetsAreListedAndWrittenAsTheirTableRecords) {
    Outcome listed = config({"presets"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> tableFiles;
    for (int i = 0; i < presetCount(); ++i) {
        const Preset& preset = presets()[i];
        SCOPED_TRACE(preset.name);
        tableFiles.insert(std::string(preset.name) + ".cfg");
        // Each preset's line in the list starts with its name and carries its label and
        // description.
        std::string line = shownLine(listed.out, preset.name);
        EXPECT_NE(line.find(preset.label), std::string::npos) << listed.out;
        EXPECT_NE(line.find(preset.description), std::string::npos) << listed.out;

        std::string written = path(std::string(preset.name) + ".cfg");
        ASSERT_EQ(config({"preset", preset.name, written}).exitCode, 0);
        // Both the command's file and the one the build wrote for the zip.
        for (const std::string& file : {written, std::string(BRIMWELL_PRESETS_DIR) + "/" + preset.name + ".cfg"}) {
            SettingsRecord record{};
            ASSERT_EQ(ReadSettingsFile(file.c_str(), &record), kReadOk) << file;
            // Both files hold exactly the preset's record from the table.
            EXPECT_EQ(std::memcmp(&record, &preset.record, sizeof record), 0) << file;
            EXPECT_EQ(fs::file_size(file), kSettingsFileSize);
        }
    }
    std::set<std::string> builtFiles;
    for (const auto& entry : fs::directory_iterator(BRIMWELL_PRESETS_DIR))
        if (entry.path().extension() == ".cfg") builtFiles.insert(entry.path().filename().string());
    // The presets folder holds one .cfg per table entry and no others.
    EXPECT_EQ(builtFiles, tableFiles);

    Outcome unknown = config({"preset", "loudest", path("loudest.cfg")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("unknown preset \"loudest\""), std::string::npos) << unknown.err;
    // An unknown preset writes no file.
    EXPECT_FALSE(fs::exists(path("loudest.cfg")));
}

}  // namespace

#else

// Without the tools in the build, this one skipped test is all that runs under the ToolsTest name.
TEST(ToolsTest, NotBuilt) { GTEST_SKIP() << "brimwell-render and brimwell-config are not part of this build"; }

#endif
