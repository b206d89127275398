// The control panel driven through the stand-in dialog: what each message
// does to the context and to the controls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "numerics/numeric.h"
#include "tests/support/player_chain.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "player/settings_beside_library.h"
#include "settings/settings_file.h"
#include "platform/platform_stand_in.h"
#include "tests/support/plugin_loader.h"
#include "ui/panel_ids.h"
#include "ui/panel_logic.h"

namespace {

using platform::WindowHandle;

// Passed as the scroll message's wParam by moveSlider, the code these tests send for a slider
// being dragged; the foreign-window test reuses it with handles that are not sliders.
constexpr uintptr_t kScrollThumbTrack = 5;
// Sent as a command with no control handle, the way Escape's cancel arrives; the panel must not
// treat it as OK.
constexpr uintptr_t kCancelCommand = 2;
// Shifted into the high 16 bits of a command's wParam, above the control id in the low 16, so the
// message names a control but is not a plain click.
constexpr uintptr_t kDoubleClickedNotification = 5;

// Called before init, quit and config, and from the playback thread. Each call rewrites module 0's
// parent to the same made-up handle and clears its instance, so the plug-in always receives the
// same module.
winampDSPModule* playerModule() {
    winampDSPModule* module = winampDSPGetHeader2()->getModule(0);
    module->hwndParent = reinterpret_cast<WindowHandle>(0x1234);
    module->hDllInstance = nullptr;
    return module;
}

// Records every update entry the panel causes (and still runs the real one).
struct UpdateSpy {
    // The chain whose slot blocks are matched against; install sets it.
    static DspArray* context;
    // The real update entries, saved so record can forward to them.
    static UnitEntry originals[kUnitCount];
    // Port indices in the order their updates ran; tests clear it before the action they check.
    static std::vector<int> calls;

    // Finds the caller by comparing the block pointer with each slot of the chain. It logs that
    // slot's index and runs the saved entry, so units still change exactly as they would without
    // the spy. A block that no slot owns fails the current test and returns 0 without running
    // anything.
    static int32_t record(void* block) {
        UnitChain chain = chainOf(context);
        for (int i = 0; i < kUnitCount; ++i) {
            if (chain.slots[i].block != block) continue;
            calls.push_back(i);
            return originals[i](block);
        }
        ADD_FAILURE() << "update with an unknown block";
        return 0;
    }
    // Must run after plugin init, once the ports exist. It saves each update entry before
    // replacing it, so record never ends up calling itself.
    static void install(DspArray* c) {
        context = c;
        calls.clear();
        for (int i = 0; i < kUnitCount; ++i) {
            originals[i] = c->ports[i]->update;
            c->ports[i]->update = &record;
        }
    }
};
DspArray* UpdateSpy::context = nullptr;

// After Default or Load Config: every port's update ran once, except the FFT
// equaliser's, which is updated through its split capture and design; its
// gains show it was (bass 130 gives band 2 the gain 21/50).
void expectEveryUnitUpdated() {
    std::vector<int> expected;
    // The order in which the whole-chain update runs the ports, ending with port 1. The FFT
    // equaliser's index is dropped below because that unit is updated by another path.
    const int order[kUnitCount] = {0, 5, 2, 3, 4, 6, 7, 8, 9, 10, 1};
    for (int index : order)
        if (index != kFftEqualiser) expected.push_back(index);
    EXPECT_EQ(UpdateSpy::calls, expected);
    // The spy does not see the equaliser's update, so its designed gains are the evidence that it
    // ran.
    EXPECT_FLOAT_EQ(UpdateSpy::context->fftEqualiser.gains0[2], 0.42f);
}
UnitEntry UpdateSpy::originals[kUnitCount];
std::vector<int> UpdateSpy::calls;

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh directory for each test, so a settings file written beside the library by one
        // test is never read by the next.
        directory_ = makeTempDirectory();
        // The settings path is derived from the module's path, so pointing that path into the
        // temporary directory keeps the files there.
        platform::overrideModulePath((directory_ + "/dsp_brimwell.so").c_str());
        platform::standInAnswerFileDialog(nullptr);
        // 0 means the plug-in started; the panel handle read next only exists after this.
        ASSERT_EQ(pluginInit(playerModule()), 0);
        player_ = dspContext;
        context_ = &playerChain();
        panel_ = player_->panel;
        ASSERT_NE(panel_, nullptr);
        // Installed after init, so the spy sees only updates caused from here on.
        UpdateSpy::install(context_);
        // Drops any message box raised at startup, so tests count only their own.
        platform::clearRecordedMessages();
    }
    void TearDown() override {
        // Quits only if the context still exists.
        if (dspContext != nullptr) pluginQuit(playerModule());
        // Puts the real module path back for whatever runs next.
        platform::overrideModulePath(nullptr);
    }

    WindowHandle item(int id) const { return platform::dialogItem(panel_, id); }
    int32_t position(int id) const { return platform::sliderPosition(panel_, id); }
    std::string text(int id) const { return platform::standInControl(panel_, id).text; }
    bool checked(int id) const { return platform::checkState(panel_, id) == platform::CheckState::Checked; }

    // Delivers the message straight to the panel's dialog procedure and returns its result.
    intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return platform::standInSend(panel_, message, wParam, lParam);
    }
    // The user drags a slider: the control moves, then tells the dialog.
    void moveSlider(int id, int32_t to) {
        // The panel reads the value from the control, not from the message. The position must
        // therefore be in place before the scroll message names the slider by its handle.
        platform::setSliderPosition(panel_, id, to);
        send(platform::kMsgHScroll, kScrollThumbTrack, reinterpret_cast<intptr_t>(item(id)));
    }
    void click(int id) {
        // The id alone in wParam, with notification 0, marks a plain click; lParam carries the
        // button's own handle.
        send(platform::kMsgCommand, static_cast<uintptr_t>(id), reinterpret_cast<intptr_t>(item(id)));
    }
    // An automatic check box flips its own mark before it reports the click.
    void clickBox(int id) {
        // Without this flip the panel would read the old mark, and the click would look like no
        // change.
        platform::setCheck(panel_, id, !checked(id));
        click(id);
    }
    // Rereads the context into every control, which is how changes made behind the panel's back
    // become visible.
    void refresh() { RefreshPanel(panel_); }

    // Writes the bytes under the test directory and returns the path. A failed open fails the test
    // but still returns the path.
    std::string writeFile(const std::string& name, const void* bytes, size_t size) {
        std::string path = directory_ + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            std::fwrite(bytes, 1, size, file);
            std::fclose(file);
        }
        return path;
    }

    std::string directory_;
    PlayerContext* player_ = nullptr;
    DspArray* context_ = nullptr;  // the chain inside the player's engine
    WindowHandle panel_ = nullptr;
};

// The thirteen parameters the panel shows, in slider-table order.
using Field = float* (*)(DspArray&);
// Indices into kFields and Snapshot::fields; kFieldCount is their count, 13.
enum FieldIndex {
    kWidth3D, kAmount, kLowGain, kHighGain, kAngle, kGainL, kGainR,
    kLimitL, kLimitR, kRoom, kWet, kDry, kReverbWidth, kFieldCount
};
// Each entry returns the field's address, so tests can both read and overwrite the parameter
// behind a slider.
const Field kFields[kFieldCount] = {
    [](DspArray& c) { return &c.surround3D.width; },       [](DspArray& c) { return &c.realSurround.amount; },
    [](DspArray& c) { return &c.superBass.lowGain; },    [](DspArray& c) { return &c.superBass.highGain; },
    [](DspArray& c) { return &c.fieldRotation.angleDegrees; }, [](DspArray& c) { return &c.audioGain.gainLeft; },
    [](DspArray& c) { return &c.audioGain.gainRight; },    [](DspArray& c) { return &c.hardLimiter.limitLeft; },
    [](DspArray& c) { return &c.hardLimiter.limitRight; }, [](DspArray& c) { return &c.digitalReverb.roomSize; },
    [](DspArray& c) { return &c.digitalReverb.wet; },      [](DspArray& c) { return &c.digitalReverb.dry; },
    [](DspArray& c) { return &c.digitalReverb.width; },
};

// Everything the panel can change, bit for bit, to tell "nothing changed".
struct Snapshot {
    // Stored as bit patterns, so a NaN equals itself and -0 differs from +0.
    uint32_t fields[kFieldCount];
    EnableFlags flags;
    int32_t powerOn, showAtStartup, bass, treble;

    explicit Snapshot(DspArray& c) {
        for (int i = 0; i < kFieldCount; ++i) fields[i] = floatBits(*kFields[i](c));
        flags = c.enableFlags;
        // powerOn and showAtStartup live in the player's state, reached through dspContext, not in
        // the chain passed in.
        powerOn = dspContext->state.powerOn;
        showAtStartup = dspContext->state.showAtStartup;
        bass = c.fftEqualiser.bass;
        treble = c.fftEqualiser.treble;
    }
    // Compares the raw bytes of both snapshots, so a changed bit in any member makes them unequal.
    bool operator==(const Snapshot& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

// One slider's expected range and position, plus its value label when it has one.
struct SliderView {
    int slider;
    int32_t minimum, maximum, position;
    int label;          // 0: none
    const char* text;
};

TEST_F(PanelTest, DefaultsShowOnEveryControl) {
    // Most sliders sit at the value times 100, so width 1.33 shows at 133. Rotation and the limits
    // use the raw value. A limit label shows the value over 32767, so 32767 reads 1.00.
    const SliderView expected[] = {
        {kFieldSurroundSlider, 100, 500, 133, kFieldSurroundValue, "1.33"},
        {kRealSurroundSlider, 0, 100, 20, kRealSurroundValue, "0.20"},
        {kBassSlider, 100, 1000, 320, kBassValue, "3.20"},
        {kSoftSlider, 100, 350, 120, kSoftValue, "1.20"},
        {kRotationSlider, 0, 360, 0, kRotationValue, "0.00"},
        {kGainLeftSlider, 1, 1000, 100, kGainLeftValue, "1.00"},
        {kGainRightSlider, 1, 1000, 100, kGainRightValue, "1.00"},
        {kLimitLeftSlider, 0, 32768, 32767, kLimitLeftValue, "1.00"},
        {kLimitRightSlider, 0, 32768, 32767, kLimitRightValue, "1.00"},
        {kRoomSizeSlider, 1, 100, 40, 0, nullptr},
        {kWetSlider, 1, 100, 34, 0, nullptr},  // 0.35f * 100 is just below 35
        {kDrySlider, 1, 100, 76, 0, nullptr},  // 0.77f * 100 is just below 77
        {kReverbWidthSlider, 1, 100, 50, 0, nullptr},
    };
    for (const SliderView& e : expected) {
        platform::StandInControl slider = platform::standInControl(panel_, e.slider);
        EXPECT_EQ(slider.minimum, e.minimum) << e.slider;
        EXPECT_EQ(slider.maximum, e.maximum) << e.slider;
        EXPECT_EQ(slider.position, e.position) << e.slider;
        if (e.label != 0) {
            EXPECT_EQ(text(e.label), e.text) << e.label;
        }
    }
    // Every switch and link box starts checked except the hard limiter's.
    for (int box : {kSuperBassBox, kReverbBox, kRotationBox, kGainLinkBox, kLimitLinkBox, kPowerOnBox,
                    kShowAtStartupBox})
        EXPECT_TRUE(checked(box)) << box;
    EXPECT_FALSE(checked(kHardLimiterBox));
    // Both meters span 0 to 32768 and start empty.
    for (int bar : {kMeterLeftBar, kMeterRightBar}) {
        platform::StandInControl meter = platform::standInControl(panel_, bar);
        EXPECT_EQ(meter.minimum, 0);
        EXPECT_EQ(meter.maximum, 32768);
        EXPECT_EQ(meter.position, 0);
    }

    // The limit labels divide by 32767, so the top of the range reads 1.00 too.
    context_->hardLimiter.limitLeft = 32768.0f;
    refresh();
    EXPECT_EQ(position(kLimitLeftSlider), 32768);
    EXPECT_EQ(text(kLimitLeftValue), "1.00");
    // The link box is derived on refresh: with the two limits now different, it shows unchecked.
    EXPECT_FALSE(checked(kLimitLinkBox));
}


TEST_F(PanelTest, EachSliderSetsOnlyItsParameterAndUpdatesItsUnit) {
    // Unlinked, so that each move changes one parameter.
    platform::setCheck(panel_, kGainLinkBox, false);
    platform::setCheck(panel_, kLimitLinkBox, false);
    // field is the parameter the move must change, value its bit-exact expected result, and unit
    // the port whose update must run.
    struct Move {
        int slider;
        int32_t to;
        FieldIndex field;
        float value;
        int label;  // 0: none
        const char* text;
        int unit;
    } moves[] = {
        {kFieldSurroundSlider, 250, kWidth3D, 2.5f, kFieldSurroundValue, "2.50", kSurround3D},
        {kRealSurroundSlider, 55, kAmount, static_cast<float>(55 / 100.0), kRealSurroundValue, "0.55", kRealSurround},
        {kBassSlider, 1000, kLowGain, 10.0f, kBassValue, "10.00", kSuperBass},
        {kSoftSlider, 333, kHighGain, static_cast<float>(333 / 100.0), kSoftValue, "3.33", kSuperBass},
        {kRotationSlider, 359, kAngle, 359.0f, kRotationValue, "359.00", kFieldRotation},
        {kGainLeftSlider, 1, kGainL, static_cast<float>(1 / 100.0), kGainLeftValue, "0.01", kAudioGain},
        {kGainRightSlider, 1000, kGainR, 10.0f, kGainRightValue, "10.00", kAudioGain},
        {kLimitLeftSlider, 16384, kLimitL, 16384.0f, kLimitLeftValue, "0.50", kHardLimiter},
        {kLimitRightSlider, 0, kLimitR, 0.0f, kLimitRightValue, "0.00", kHardLimiter},
        {kRoomSizeSlider, 77, kRoom, static_cast<float>(77 / 100.0), 0, nullptr, kDigitalReverb},
        {kWetSlider, 12, kWet, static_cast<float>(12 / 100.0), 0, nullptr, kDigitalReverb},
        {kDrySlider, 100, kDry, 1.0f, 0, nullptr, kDigitalReverb},
        // The width slider sets the reverb's width from its own position.
        {kReverbWidthSlider, 3, kReverbWidth, static_cast<float>(3 / 100.0), 0, nullptr, kDigitalReverb},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.slider);
        // Each move starts from the state the earlier moves left, so the snapshot is taken afresh.
        Snapshot before(*context_);
        UpdateSpy::calls.clear();
        moveSlider(move.slider, move.to);

        Snapshot after(*context_);
        // Compared by bits. For example, 55 is divided by 100.0 in double and then rounded to
        // float, so the panel must arrive at exactly that float.
        EXPECT_EQ(after.fields[move.field], floatBits(move.value));
        // Putting back the one allowed change lets the byte comparison prove that nothing else
        // moved.
        after.fields[move.field] = before.fields[move.field];
        EXPECT_TRUE(after == before) << "another value changed";
        // Exactly one update, of the unit that owns the parameter. The soft slider's high gain
        // belongs to the super bass unit, as the bass slider's low gain does.
        EXPECT_EQ(UpdateSpy::calls, std::vector<int>{move.unit});
        if (move.label != 0) {
            EXPECT_EQ(text(move.label), move.text);
        }
    }
}

TEST_F(PanelTest, LinkedPairsMoveTogetherOnlyWhileTheirBoxIsChecked) {
    struct Case {
        // box is the pair's link box, slider the one moved and other its partner. The limit case
        // moves the right slider, showing that the link works from either side.
        int box, slider, other, label, otherLabel;
        FieldIndex field, otherField;
        int32_t to;
        float value;
        const char* text;
        int unit;
    } cases[] = {
        {kGainLinkBox, kGainLeftSlider, kGainRightSlider, kGainLeftValue, kGainRightValue, kGainL, kGainR, 250, 2.5f,
         "2.50", kAudioGain},
        {kGainLinkBox, kGainRightSlider, kGainLeftSlider, kGainRightValue, kGainLeftValue, kGainR, kGainL, 7,
         static_cast<float>(7 / 100.0), "0.07", kAudioGain},
        {kLimitLinkBox, kLimitRightSlider, kLimitLeftSlider, kLimitRightValue, kLimitLeftValue, kLimitR, kLimitL,
         16384, 16384.0f, "0.50", kHardLimiter},
    };
    for (const Case& c : cases) {
        for (bool linked : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.slider << (linked ? " linked" : " unlinked"));
            // Default resets both pairs to equal values with their boxes checked, so each case
            // starts from the same place.
            click(kDefaultButton);
            // Only the mark is set, with no message, so the panel copies nothing before the move.
            platform::setCheck(panel_, c.box, linked);
            float otherBefore = *kFields[c.otherField](*context_);
            std::string otherTextBefore = text(c.otherLabel);
            int32_t otherPositionBefore = position(c.other);
            UpdateSpy::calls.clear();
            moveSlider(c.slider, c.to);

            EXPECT_EQ(*kFields[c.field](*context_), c.value);
            EXPECT_EQ(text(c.label), c.text);
            EXPECT_EQ(UpdateSpy::calls, std::vector<int>{c.unit});  // once, also for two parameters
            // While linked, the partner takes the same value, slider position and label; otherwise
            // all three stay as they were.
            if (linked) {
                EXPECT_EQ(*kFields[c.otherField](*context_), c.value);
                EXPECT_EQ(position(c.other), c.to);
                EXPECT_EQ(text(c.otherLabel), c.text);
            } else {
                EXPECT_EQ(*kFields[c.otherField](*context_), otherBefore);
                EXPECT_EQ(position(c.other), otherPositionBefore);
                EXPECT_EQ(text(c.otherLabel), otherTextBefore);
            }
        }
    }
}

TEST_F(PanelTest, CheckingLinkCopiesLeftToRightAndClearingChangesNothing) {
    struct Case {
        int box, left, right, leftLabel, rightLabel;
        FieldIndex leftField, rightField;
        int32_t rightTo;
        int unit;
    } cases[] = {
        {kGainLinkBox, kGainLeftSlider, kGainRightSlider, kGainLeftValue, kGainRightValue, kGainL, kGainR, 300,
         kAudioGain},
        {kLimitLinkBox, kLimitLeftSlider, kLimitRightSlider, kLimitLeftValue, kLimitRightValue, kLimitL, kLimitR, 5,
         kHardLimiter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        clickBox(c.box);  // clears it: copies left to right, which are equal anyway
        ASSERT_FALSE(checked(c.box));
        // Right goes to 300, which is 3.00 against left's 1.00, or to 5 against 32767, so the pair
        // differs.
        moveSlider(c.right, c.rightTo);
        ASSERT_NE(*kFields[c.rightField](*context_), *kFields[c.leftField](*context_));
        refresh();
        EXPECT_FALSE(checked(c.box)) << "shown unchecked while the pair differs";

        UpdateSpy::calls.clear();
        // Checking copies left onto right, never right onto left, and runs the pair's unit once.
        clickBox(c.box);
        EXPECT_TRUE(checked(c.box));
        EXPECT_EQ(*kFields[c.rightField](*context_), *kFields[c.leftField](*context_));
        EXPECT_EQ(position(c.right), position(c.left));
        EXPECT_EQ(text(c.rightLabel), text(c.leftLabel));
        EXPECT_EQ(UpdateSpy::calls, std::vector<int>{c.unit});

        // Once the pair is equal, clearing the box again must leave the context unchanged bit for
        // bit.
        Snapshot linked(*context_);
        clickBox(c.box);
        EXPECT_TRUE(Snapshot(*context_) == linked);
    }
}

TEST_F(PanelTest, SwitchBoxesFlipTheirWordWithoutUpdates) {
    struct Case {
        int box;
        // Returns the address of the 32-bit word the box sets; the last two live in the player's
        // state rather than the chain.
        int32_t* (*word)(DspArray&);
    } cases[] = {
        {kSuperBassBox, [](DspArray& c) { return &c.enableFlags.words[0]; }},
        {kReverbBox, [](DspArray& c) { return &c.enableFlags.words[1]; }},
        {kRotationBox, [](DspArray& c) { return &c.enableFlags.words[2]; }},
        {kHardLimiterBox, [](DspArray& c) { return &c.enableFlags.words[3]; }},
        {kPowerOnBox, [](DspArray&) { return &dspContext->state.powerOn; }},
        {kShowAtStartupBox, [](DspArray&) { return &dspContext->state.showAtStartup; }},
    };
    // From a settings file a word can hold anything; a click makes it 1 minus
    // itself, and the box shows any word but 0 as checked.
    struct Flip {
        // from is written before the click; to is 1 minus from. shownBefore and shownAfter are the
        // marks, checked for any nonzero word.
        int32_t from, to;
        bool shownBefore, shownAfter;
    } flips[] = {
        {1, 0, true, false},
        {0, 1, false, true},
        {2, -1, true, true},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1, true, true},  // wraps
    };
    for (const Case& c : cases) {
        for (const Flip& f : flips) {
            SCOPED_TRACE(testing::Message() << c.box << " from " << f.from);
            *c.word(*context_) = f.from;
            // The mark before the click comes from the written word, not from an earlier click.
            refresh();
            EXPECT_EQ(checked(c.box), f.shownBefore);
            Snapshot before(*context_);
            UpdateSpy::calls.clear();
            clickBox(c.box);
            // 1 minus the word: 2 gives -1, and 1 minus INT_MIN is 2147483648, one past INT_MAX,
            // which wraps to -2147483647, or INT_MIN + 1.
            EXPECT_EQ(*c.word(*context_), f.to);
            refresh();
            EXPECT_EQ(checked(c.box), f.shownAfter);
            *c.word(*context_) = f.from;
            EXPECT_TRUE(Snapshot(*context_) == before) << "only the box's word changes";
            // A switch only sets a word; no unit is updated.
            EXPECT_TRUE(UpdateSpy::calls.empty());
        }
    }
}

TEST_F(PanelTest, DefaultRestoresEverythingAndSwitchesTheFftEqualiserOff) {
    // Non-default values everywhere Default touches, including damping, which has no slider, and
    // word 7, which has no box.
    context_->enableFlags.words[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    context_->enableFlags.words[kEnableHardLimiter] = 1;
    context_->enableFlags.words[7] = 0;
    player_->state.powerOn = 0;
    player_->state.showAtStartup = 0;
    context_->fftEqualiser.bass = 0;
    context_->digitalReverb.damping = 0.9f;
    // All thirteen panel parameters are set to 0.125, so every restored default shows.
    for (int i = 0; i < kFieldCount; ++i) *kFields[i](*context_) = 0.125f;
    refresh();
    UpdateSpy::calls.clear();

    click(kDefaultButton);

    // All sixteen words must match. Each becomes 1 except word 3, the one the hard limiter box
    // flips, so whatever kFftEqualiserEnableValue stood at its index is overwritten.
    const int32_t defaultFlags[16] = {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(context_->enableFlags.words, defaultFlags, sizeof defaultFlags), 0);
    EXPECT_EQ(player_->state.powerOn, 1);
    EXPECT_EQ(player_->state.showAtStartup, 1);
    // 130 is the bass default that expectEveryUnitUpdated traces to band 2's gain.
    EXPECT_EQ(context_->fftEqualiser.bass, 130);
    EXPECT_EQ(context_->digitalReverb.damping, 0.5f);
    EXPECT_EQ(context_->surround3D.width, 1.33f);
    EXPECT_EQ(context_->hardLimiter.limitRight, 32767.0f);
    expectEveryUnitUpdated();
    // And the panel shows them.
    EXPECT_EQ(position(kFieldSurroundSlider), 133);
    EXPECT_EQ(text(kFieldSurroundValue), "1.33");
    // Wet is back at 0.35 and shows at 34, as it did at start.
    EXPECT_EQ(position(kWetSlider), 34);
    EXPECT_TRUE(checked(kPowerOnBox));
    EXPECT_FALSE(checked(kHardLimiterBox));
}

// A 136-byte settings file: the header, then the record as stored.
std::vector<uint8_t> settingsFile(int32_t magic, int32_t version, uint32_t payload, const SettingsRecord& record) {
    // 12 header bytes, then the record. With the 136 bytes named above, the record is 124 bytes,
    // the payload the valid file declares.
    std::vector<uint8_t> bytes(12 + sizeof record);
    SettingsHeader header{magic, version, payload};
    // Exactly 12 bytes of the header are copied, whatever the struct's size.
    std::memcpy(bytes.data(), &header, 12);
    std::memcpy(bytes.data() + 12, &record, sizeof record);
    return bytes;
}

SettingsRecord sampleRecord() {
    SettingsRecord r;
    // Zeroed first, so every field and byte the sample does not set is 0 in the file.
    std::memset(&r, 0, sizeof r);
    // Values differ from the defaults. Gains of 2 and 3 leave the gain pair unlinked, while equal
    // limits leave the limit pair linked.
    r.surroundWidth = 4.0f;
    r.surroundAmount = 0.5f;
    r.lowGain = 6.5f;
    r.highGain = 3.0f;
    r.angleDegrees = 90.0f;
    r.gainLeft = 2.0f;
    r.gainRight = 3.0f;
    r.limitLeft = 16384.0f;
    r.limitRight = 16384.0f;
    r.roomSize = 0.9f;
    r.wet = 0.5f;
    r.dry = 0.25f;
    r.reverbWidth = 1.0f;
    // Every word is on, then the reverb is turned off and the hard limiter and FFT equaliser on,
    // so each kind of box has something to show.
    for (int32_t& word : r.enableFlags) word = 1;
    r.enableFlags[kEnableDigitalReverb] = 0;
    r.enableFlags[kEnableHardLimiter] = 1;
    r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    r.showAtStartup = 0;
    r.powerOn = 1;
    return r;
}

TEST_F(PanelTest, LoadConfigOfAValidFileAppliesAndShowsIt) {
    // Magic, version 3 and a payload of 124 is the combination the load accepts.
    std::vector<uint8_t> bytes = settingsFile(kSettingsMagic, 3, 124, sampleRecord());
    std::string path = writeFile("chosen.cfg", bytes.data(), bytes.size());
    platform::standInAnswerFileDialog(path.c_str());
    // Counted before the click, so only the dialog the click opens is checked.
    size_t dialogsBefore = platform::standInFileDialogs().size();

    click(kLoadConfigButton);

    std::vector<platform::RecordedFileDialog> dialogs = platform::standInFileDialogs();
    ASSERT_EQ(dialogs.size(), dialogsBefore + 1);
    EXPECT_EQ(dialogs.back().owner, panel_);
    // Built with an explicit length, so the NUL separators inside the filter are part of the
    // compared text.
    EXPECT_EQ(dialogs.back().filter, std::string("QELTA Configuration File\0*.cfg\0", 31));
    // The file dialog is given a 1024-character path buffer.
    EXPECT_EQ(dialogs.back().capacity, 1024u);
    // A successful load shows no message.
    EXPECT_TRUE(platform::recordedMessages().empty());

    EXPECT_EQ(context_->surround3D.width, 4.0f);
    EXPECT_EQ(context_->audioGain.gainRight, 3.0f);
    EXPECT_EQ(context_->digitalReverb.width, 1.0f);
    EXPECT_EQ(context_->enableFlags.words[kEnableFftEqualiser], kFftEqualiserEnableValue);
    EXPECT_EQ(context_->enableFlags.words[kEnableDigitalReverb], 0);
    EXPECT_EQ(player_->state.showAtStartup, 0);
    expectEveryUnitUpdated();

    // 4.0 times 100 is 400, and 0.25 times 100 is exactly 25, unlike 0.77, which shows at 76.
    EXPECT_EQ(position(kFieldSurroundSlider), 400);
    EXPECT_EQ(text(kFieldSurroundValue), "4.00");
    EXPECT_EQ(position(kRotationSlider), 90);
    EXPECT_EQ(position(kGainRightSlider), 300);
    // The gain pair, 2 and 3, differs, so its box is unchecked. The limit pair is 16384 on both
    // sides, so it is checked, and 16384/32767 reads 0.50.
    EXPECT_FALSE(checked(kGainLinkBox));
    EXPECT_TRUE(checked(kLimitLinkBox));
    EXPECT_EQ(text(kLimitRightValue), "0.50");
    EXPECT_EQ(position(kDrySlider), 25);
    EXPECT_TRUE(checked(kHardLimiterBox));
    EXPECT_FALSE(checked(kReverbBox));
    EXPECT_FALSE(checked(kShowAtStartupBox));
}

TEST_F(PanelTest, LoadConfigOfAnUnusableFileKeepsEverythingAndSaysSo) {
    SettingsRecord record = sampleRecord();
    std::vector<uint8_t> wrongMagic = settingsFile(670690, 3, 124, record);
    // Versions on either side of 3 are refused.
    std::vector<uint8_t> newer = settingsFile(kSettingsMagic, 4, 124, record);
    std::vector<uint8_t> older = settingsFile(kSettingsMagic, 2, 124, record);
    // The header declares 125 payload bytes while the file carries 124.
    std::vector<uint8_t> oversized = settingsFile(kSettingsMagic, 3, 125, record);
    // Well-formed files with values that every later start would refuse:
    // loaded, they would be saved at quit and the plug-in would never start
    // again.
    SettingsRecord negativeWidth = record;
    negativeWidth.surroundWidth = -1.0f;
    std::vector<uint8_t> refusedWidth = settingsFile(kSettingsMagic, 3, 124, negativeWidth);
    SettingsRecord hugeLimit = record;
    hugeLimit.limitRight = -40000.0f;
    std::vector<uint8_t> refusedLimit = settingsFile(kSettingsMagic, 3, 124, hugeLimit);
    struct Case {
        const char* name;
        // Points at a file's bytes with its own size, so the short and empty cases reuse the first
        // file cut to 7 and 0 bytes, both shorter than the header.
        const std::vector<uint8_t>* bytes;
        size_t size;
    } cases[] = {
        {"magic.cfg", &wrongMagic, wrongMagic.size()}, {"newer.cfg", &newer, newer.size()},
        {"older.cfg", &older, older.size()},           {"oversized.cfg", &oversized, oversized.size()},
        {"short.cfg", &wrongMagic, 7},                 {"empty.cfg", &wrongMagic, 0},
        {"width.cfg", &refusedWidth, refusedWidth.size()}, {"limit.cfg", &refusedLimit, refusedLimit.size()},
    };
    // Some values of the user's own, to see that they survive.
    moveSlider(kFieldSurroundSlider, 222);
    // Clears power on, a change the snapshot would catch if a load overwrote it.
    clickBox(kPowerOnBox);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeFile(c.name, c.bytes->data(), c.size);
        Snapshot before(*context_);
        platform::clearRecordedMessages();
        UpdateSpy::calls.clear();
        platform::standInAnswerFileDialog(path.c_str());

        click(kLoadConfigButton);

        // The context, the slider and the box all keep the user's values, and no unit is updated.
        EXPECT_TRUE(Snapshot(*context_) == before);
        EXPECT_TRUE(UpdateSpy::calls.empty());
        EXPECT_EQ(position(kFieldSurroundSlider), 222);
        EXPECT_FALSE(checked(kPowerOnBox));
        std::vector<platform::RecordedMessage> messages = platform::recordedMessages();
        // Exactly one message box per refused file, owned by the panel.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].owner, panel_);
        EXPECT_EQ(messages[0].caption, "Brimwell");
        EXPECT_EQ(messages[0].text, "The file is not a valid settings file.");
    }

    // A cancelled dialog changes nothing and says nothing.
    Snapshot before(*context_);
    platform::clearRecordedMessages();
    // A null answer stands for the user cancelling.
    platform::standInAnswerFileDialog(nullptr);
    click(kLoadConfigButton);
    EXPECT_TRUE(Snapshot(*context_) == before);
    EXPECT_TRUE(platform::recordedMessages().empty());
}

TEST_F(PanelTest, ValuesOutsideASlidersRangeStopAtItsEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    char huge[64];
    // The expected label for 3e38: limit labels divide by 32767 and print with two decimals, as
    // every label in these tests does.
    std::snprintf(huge, sizeof huge, "%.2f", static_cast<double>(3e38f) / 32767.0);
    // Positions clamp to the slider's ends. Width 7.5 would be 750, above 500. NaN and minus
    // infinity go to the lowest position, which is 1 for the gain and dry sliders. A limit of -1
    // is -1/32767, which prints with two decimals as -0.00.
    struct Case {
        FieldIndex field;
        float value;
        int slider, label;
        int32_t expected;
        std::string text;  // the value as it is, not the clamped one
    } cases[] = {
        {kWidth3D, 7.5f, kFieldSurroundSlider, kFieldSurroundValue, 500, "7.50"},
        {kAngle, -90.0f, kRotationSlider, kRotationValue, 0, "-90.00"},
        {kAngle, 1e30f, kRotationSlider, kRotationValue, 360, "1000000015047466219876688855040.00"},
        {kGainL, nan, kGainLeftSlider, kGainLeftValue, 1, "nan"},
        {kGainR, -inf, kGainRightSlider, kGainRightValue, 1, "-inf"},
        {kLowGain, inf, kBassSlider, kBassValue, 1000, "inf"},
        {kLimitL, 3e38f, kLimitLeftSlider, kLimitLeftValue, 32768, huge},
        {kLimitR, -1.0f, kLimitRightSlider, kLimitRightValue, 0, "-0.00"},
        {kWet, 2e9f, kWetSlider, 0, 100, ""},
        {kDry, nan, kDrySlider, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slider << " at " << c.value);
        // Default first, so each case has only its one field out of range.
        click(kDefaultButton);
        *kFields[c.field](*context_) = c.value;
        refresh();
        EXPECT_EQ(position(c.slider), c.expected);
        if (c.label != 0) {
            // The label shows the value as stored, even where the slider had to stop at an end.
            EXPECT_EQ(text(c.label), c.text);
        }
    }
}

TEST_F(PanelTest, TimerShowsTheMeters) {
    struct Case {
        int32_t left, right;
    } cases[] = {{1234, 32768}, {0, 77}, {32768, 0}};
    for (const Case& c : cases) {
        player_->state.meterLeft = c.left;
        player_->state.meterRight = c.right;
        // The timer message is answered with 0 and copies the two meter words into the bars.
        EXPECT_EQ(send(platform::kMsgTimer, 1, 0), 0);
        EXPECT_EQ(position(kMeterLeftBar), c.left);
        EXPECT_EQ(position(kMeterRightBar), c.right);
    }
    // Whatever the timer's identifier.
    player_->state.meterLeft = 5;
    send(platform::kMsgTimer, 99, 0);
    EXPECT_EQ(position(kMeterLeftBar), 5);
}

TEST_F(PanelTest, OkHidesAndConfigurationShowsTheSamePanelAgain) {
    // A value that differs from the default, to check that it is still there after hiding.
    moveSlider(kBassSlider, 512);
    ASSERT_TRUE(platform::standInWindowVisible(panel_));
    Snapshot before(*context_);
    // OK hides the panel but keeps the window and changes no value.
    click(kOkButton);
    EXPECT_FALSE(platform::standInWindowVisible(panel_));
    EXPECT_TRUE(platform::standInWindowExists(panel_));
    EXPECT_TRUE(Snapshot(*context_) == before);

    // Config shows the same window again, with the same handle and its controls as they were.
    pluginConfig(playerModule());
    EXPECT_TRUE(platform::standInWindowVisible(panel_));
    EXPECT_EQ(player_->panel, panel_);
    EXPECT_EQ(position(kBassSlider), 512);
    EXPECT_EQ(text(kBassValue), "5.12");
}

TEST_F(PanelTest, AboutShowsItsTextOwnedByThePanel) {
    // The About box is owned by the panel and uses the information icon.
    click(kAboutButton);
    std::vector<platform::RecordedMessage> messages = platform::recordedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].owner, panel_);
    EXPECT_EQ(messages[0].caption, "About QELTA");
    EXPECT_EQ(messages[0].icon, platform::MessageIcon::Information);
    EXPECT_EQ(messages[0].text,
              "Brimwell(QELTA!)\nAudio effects for the player\n\nAuthor: The Brimwell developers\n"
              "Made wherever the player runs\n\nWebsite: https://brimwell.invalid\n"
              "EMail: brimwell@brimwell.invalid\n\nVersion: 1.1.36\n");
}

TEST_F(PanelTest, MessagesFromOtherWindowsAreIgnored) {
    // A second dialog from template 102; its gain-left id names a slider on another window.
    WindowHandle other = platform::createDialog(nullptr, 102, nullptr, nullptr);
    // Handles that are not the panel's sliders: null, the made-up parent from playerModule, the
    // other dialog and its slider, and the panel's own label, meter, button and check box.
    WindowHandle foreign[] = {nullptr, reinterpret_cast<WindowHandle>(0x1234), other,
                              platform::dialogItem(other, kGainLeftSlider), item(kFieldSurroundValue),
                              item(kMeterLeftBar), item(kDefaultButton), item(kSuperBassBox)};
    Snapshot before(*context_);
    size_t dialogsBefore = platform::standInFileDialogs().size();
    for (WindowHandle window : foreign) {
        // A scroll naming any of these must be answered with 0 and move nothing.
        EXPECT_EQ(send(platform::kMsgHScroll, kScrollThumbTrack, reinterpret_cast<intptr_t>(window)), 0);
        // With the panel's real button or box as the handle, a command would be a genuine click,
        // so only scroll messages are sent with them.
        if (window == item(kDefaultButton) || window == item(kSuperBassBox)) continue;  // real buttons
        // Right ids with the wrong handle must neither reset, hide, open a file dialog, flip power
        // nor show About.
        for (int id : {kDefaultButton, kOkButton, kLoadConfigButton, kPowerOnBox, kAboutButton})
            EXPECT_EQ(send(platform::kMsgCommand, static_cast<uintptr_t>(id), reinterpret_cast<intptr_t>(window)), 0);
    }
    // Escape's cancel carries no control; a double click is not a click.
    send(platform::kMsgCommand, kCancelCommand, 0);
    // A double click on OK must not hide the panel, and one on the power box must not flip it.
    send(platform::kMsgCommand, kOkButton | (kDoubleClickedNotification << 16),
         reinterpret_cast<intptr_t>(item(kOkButton)));
    send(platform::kMsgCommand, kPowerOnBox | (kDoubleClickedNotification << 16),
         reinterpret_cast<intptr_t>(item(kPowerOnBox)));
    // Messages the panel does not handle.
    EXPECT_EQ(send(0x0002 /* destroy */, 0, 0), 0);

    // After everything above: no value, update, visibility change, message box or file dialog.
    EXPECT_TRUE(Snapshot(*context_) == before);
    EXPECT_TRUE(UpdateSpy::calls.empty());
    EXPECT_TRUE(platform::standInWindowVisible(panel_));
    EXPECT_TRUE(platform::recordedMessages().empty());
    EXPECT_EQ(platform::standInFileDialogs().size(), dialogsBefore);
    EXPECT_EQ(position(kFieldSurroundSlider), 133);
    platform::destroyWindow(other);
}

// Every panel action while the playback thread processes blocks: the
// parameter writes, updates, flips and meter reads all go through the guard
// (ThreadSanitizer runs this one).
TEST_F(PanelTest, ConcurrentPlaybackWhilePanelChangesEverything) {
    // Set once the panel rounds end; the playback loop checks it on each pass.
    std::atomic<bool> stop{false};
    // Counts calls whose returned frame count falls outside 0 to 1152.
    std::atomic<int> badCounts{0};
    std::thread playback([&] {
        // 1152 stereo frames of 16-bit samples, shared by every pass of the loop.
        static int16_t block[1152 * 2];
        while (!stop.load()) {
            // Refilled on each pass so every call gets the same input. (i*977)%30000 - 15000 stays
            // between -15000 and 14999, inside int16; for example, i = 31 gives 30287 % 30000 -
            // 15000 = -14713.
            for (int i = 0; i < 1152 * 2; ++i) block[i] = static_cast<int16_t>((i * 977) % 30000 - 15000);
            int32_t produced = ModifySamples(playerModule(), block, 1152, 16, 2, 44100);
            if (produced < 0 || produced > 1152) ++badCounts;
            std::this_thread::yield();  // a player pauses between blocks
        }
    });
    const int sliders[] = {kFieldSurroundSlider, kRealSurroundSlider, kBassSlider,     kSoftSlider, kRotationSlider,
                           kGainLeftSlider,      kGainRightSlider,    kLimitLeftSlider, kLimitRightSlider,
                           kRoomSizeSlider,      kWetSlider,          kDrySlider,      kReverbWidthSlider};
    const int boxes[] = {kSuperBassBox, kReverbBox,   kRotationBox, kHardLimiterBox,
                         kPowerOnBox,   kGainLinkBox, kLimitLinkBox};
    for (int round = 0; round < 8; ++round) {
        // Positions run 0, 37, and so on up to 259 in the last round. Some are below a slider's
        // minimum, such as 0 for the surround width slider, whose range starts at 100.
        for (int slider : sliders) moveSlider(slider, round * 37);
        // 350 clicks per round on seven boxes, each flipping a switch word or copying a linked
        // pair while blocks are processed.
        for (int repeat = 0; repeat < 50; ++repeat)
            for (int box : boxes) clickBox(box);
        send(platform::kMsgTimer, 1, 0);
        // Default in rounds 3 and 7 resets everything and runs every unit's update during
        // playback.
        if (round % 4 == 3) click(kDefaultButton);
    }
    stop.store(true);
    playback.join();
    EXPECT_EQ(badCounts.load(), 0);
}

}  // namespace
