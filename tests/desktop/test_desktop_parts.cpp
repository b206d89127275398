// The desktop app's parts below the window: the command line's NAME=VALUE
// words (what is refused, that nothing is half-applied, what a value reads
// back as), the settings folder (a bad file kept aside, presets by name) and
// the audio thread's side (pass-through, a new chain handed over).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "desktop/control_text.h"
#include "desktop/settings_store.h"
#include "desktop/sink_processor.h"
#include "settings/presets.h"

namespace {

TEST(ControlText, AssignmentsAcceptedAndRefused) {
    struct Case {
        const char* text;
        bool accepted;
        float value;
    };
    const Case cases[] = {
        {"bass=6.5", true, 6.5f},       {"bass=10", true, 10.0f},      {"bass=1", true, 1.0f},
        {"rotation=360", true, 360.0f}, {"fft_eq=on", true, 1.0f},     {"reverb=off", true, 0.0f},
        {"limit_l=32768", true, 32768.0f},
        {"bass=10.01", false, 0},       {"bass=0.99", false, 0},       {"bass=", false, 0},
        {"bass=loud", false, 0},        {"bass=6x", false, 0},         {"bass=nan", false, 0},
        {"bass=inf", false, 0},         {"bass=1e999", false, 0},      {"bass 6", false, 0},
        {"Bass=6", false, 0},           {"fft_eq=maybe", false, 0},    {"=1", false, 0},
    };
    for (const Case& c : cases) {
        ControlAssignment assignment{};
        std::string error;
        EXPECT_EQ(ParseAssignment(c.text, &assignment, &error), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(assignment.value, c.value) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.text;  // one line
        }
    }
}

TEST(ControlText, OneBadAssignmentRefusesAll) {
    std::vector<ControlAssignment> parsed;
    std::string error;
    EXPECT_FALSE(ParseAssignments({"bass=2", "nonsense=1"}, &parsed, &error));
    EXPECT_NE(error.find("nonsense"), std::string::npos);
    EXPECT_FALSE(ParseAssignments({}, &parsed, &error));
}

TEST(ControlText, StatusValuesReadBackExactly) {
    // Every preset's every value, printed and parsed again, is the same float.
    for (int p = 0; p < presetCount(); ++p) {
        const std::string lines = ControlLines(presets()[p].record);
        size_t start = 0;
        int count = 0;
        while (start < lines.size()) {
            const size_t end = lines.find('\n', start);
            ControlAssignment assignment{};
            std::string error;
            ASSERT_TRUE(ParseAssignment(lines.substr(start, end - start), &assignment, &error)) << error;
            EXPECT_EQ(assignment.value, ControlValueIn(*assignment.control, presets()[p].record));
            start = end + 1;
            ++count;
        }
        EXPECT_EQ(count, 19);
    }
}

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("brimwell-desktop-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(SettingsFolder, BadFileIsKeptAndTheDefaultsUsed) {
    const SettingsStore store(folder_.string());
    std::string problem;
    EXPECT_EQ(store.Load(&problem).lowGain, DefaultSettingsRecord().lowGain);
    EXPECT_TRUE(problem.empty());  // no file: no complaint

    std::FILE* file = std::fopen(store.settingsPath().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a settings file", file);
    std::fclose(file);
    EXPECT_EQ(store.Load(&problem).lowGain, DefaultSettingsRecord().lowGain);
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(std::filesystem::exists(store.settingsPath() + ".bad"));
    EXPECT_FALSE(std::filesystem::exists(store.settingsPath()));
}

TEST_F(SettingsFolder, ValuesBeyondTheRangesAreClamped) {
    const SettingsStore store(folder_.string());
    SettingsRecord record = DefaultSettingsRecord();
    record.limitLeft = 40000.0f;
    record.lowGain = std::nanf("");
    std::string problem;
    ASSERT_TRUE(store.Save(record, &problem));
    const SettingsRecord read = store.Load(&problem);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(read.limitLeft, 32768.0f);
    EXPECT_EQ(read.lowGain, DefaultSettingsRecord().lowGain);
}

TEST_F(SettingsFolder, PresetsByName) {
    const SettingsStore store(folder_.string());
    SettingsRecord record{};
    std::string problem;
    ASSERT_TRUE(store.LoadPreset("club-bass", &record, &problem));
    EXPECT_EQ(record.lowGain, findPreset("club-bass")->record.lowGain);
    EXPECT_FALSE(store.LoadPreset("mine", &record, &problem));
    EXPECT_FALSE(store.LoadPreset("../QELTA", &record, &problem));

    SettingsRecord mine = DefaultSettingsRecord();
    mine.lowGain = 7.0f;
    ASSERT_TRUE(store.SavePreset("mine", mine, &problem)) << problem;
    EXPECT_FALSE(store.SavePreset("concert-hall", mine, &problem));  // a built-in's name
    EXPECT_FALSE(store.SavePreset("a/b", mine, &problem));
    ASSERT_TRUE(store.LoadPreset("mine", &record, &problem));
    EXPECT_EQ(record.lowGain, 7.0f);
    EXPECT_EQ(store.UserPresets(), std::vector<std::string>{"mine"});
}

}  // namespace

namespace {

// The audio thread's side: a rate the chain cannot take passes the input
// through unchanged; a new chain handed over replaces the old one at the
// next block, and the old one is freed only after that.
TEST(SinkProcessor, PassThroughAndHandOver) {
    constexpr uint32_t kFrames = 512;
    std::vector<float> inLeft(kFrames), inRight(kFrames), outLeft(kFrames), outRight(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        inLeft[i] = static_cast<float>(i % 64) / 128.0f;
        inRight[i] = -inLeft[i];
    }
    SinkProcessor processor;
    EXPECT_FALSE(processor.Start(4000, DefaultSettingsRecord()));
    EXPECT_EQ(processor.LatencyFor(false), 0);
    processor.Process(inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), kFrames);
    EXPECT_EQ(outLeft, inLeft);
    EXPECT_EQ(outRight, inRight);

    ASSERT_TRUE(processor.Start(48000, DefaultSettingsRecord()));
    EXPECT_EQ(processor.LatencyFor(false), 255);
    EXPECT_GT(processor.LatencyFor(true), 255);
    ASSERT_TRUE(processor.Start(44100, DefaultSettingsRecord()));  // the first never seen: freed at once
    EXPECT_FALSE(processor.CollectRetired());
    processor.Process(inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), kFrames);
    EXPECT_NE(outLeft, inLeft);  // the chain runs: the output is delayed
    for (uint32_t i = 0; i < 255; ++i) ASSERT_EQ(outLeft[i], 0.0f) << i;

    ASSERT_TRUE(processor.Start(48000, DefaultSettingsRecord()));
    EXPECT_TRUE(processor.CollectRetired());  // the running one is still in use
    processor.Process(inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), kFrames);
    EXPECT_FALSE(processor.CollectRetired());  // now it is left and freed
}

}  // namespace
