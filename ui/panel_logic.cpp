#include "ui/panel_logic.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "numerics/numeric.h"
#include "platform/chain_guard.h"
#include "ui/panel_ids.h"

const char kPanelCaption[] = "Brimwell";
const char kAboutCaption[] = "About QELTA";
const char kInvalidSettingsText[] = "The file is not a valid settings file.";
const char kSettingsFileFilter[] = "QELTA Configuration File\0*.cfg\0";

namespace {

using platform::WindowHandle;

// One slider of the dialog and the parameter it moves; its range, scale and
// label divisor are the parameter's (settings/controls.h).
struct SliderBinding {
    int slider;
    int label;  // 0: no label (the reverb sliders)
    Control control;

    const SliderScale& scale() const { return controlInfo(control).slider; }
};

const SliderBinding kSliders[] = {
    {kFieldSurroundSlider, kFieldSurroundValue, Control::fieldSurround},
    {kRealSurroundSlider, kRealSurroundValue, Control::realSurround},
    {kBassSlider, kBassValue, Control::bass},
    {kSoftSlider, kSoftValue, Control::soft},
    {kRotationSlider, kRotationValue, Control::rotation},
    {kGainLeftSlider, kGainLeftValue, Control::gainLeft},
    {kGainRightSlider, kGainRightValue, Control::gainRight},
    {kLimitLeftSlider, kLimitLeftValue, Control::limitLeft},
    {kLimitRightSlider, kLimitRightValue, Control::limitRight},
    {kRoomSizeSlider, 0, Control::roomSize},
    {kWetSlider, 0, Control::wet},
    {kDrySlider, 0, Control::dry},
    {kReverbWidthSlider, 0, Control::width},
};
constexpr int kSliderCount = sizeof kSliders / sizeof kSliders[0];

// The boxes that show a word as checked when it is not 0 and flip it to
// 1 minus itself on a click.
struct SwitchBox {
    int box;
    Control control;
};

const SwitchBox kSwitches[] = {
    {kSuperBassBox, Control::superBass},   {kReverbBox, Control::reverb},
    {kRotationBox, Control::rotationOn},   {kHardLimiterBox, Control::hardLimiter},
    {kPowerOnBox, Control::enabled},       {kShowAtStartupBox, Control::showAtStartup},
};
constexpr int kSwitchCount = sizeof kSwitches / sizeof kSwitches[0];

// A left/right pair that its "L-R" box keeps together.
struct LinkedPair {
    int box;
    int left;
    int right;
};
const LinkedPair kLinks[] = {
    {kGainLinkBox, kGainLeftSlider, kGainRightSlider},
    {kLimitLinkBox, kLimitLeftSlider, kLimitRightSlider},
};

// The order in which RefreshPanel sets the sliders and boxes.
const int kRefreshOrder[] = {
    kFieldSurroundSlider, kRealSurroundSlider, kSuperBassBox,   kBassSlider,     kSoftSlider,
    kRotationBox,         kRotationSlider,     kGainLinkBox,    kGainLeftSlider, kGainRightSlider,
    kHardLimiterBox,      kLimitLinkBox,       kLimitLeftSlider, kLimitRightSlider, kReverbBox,
    kRoomSizeSlider,      kWetSlider,          kDrySlider,      kReverbWidthSlider, kPowerOnBox,
    kShowAtStartupBox,
};

// The About box's lines.
const char kAboutFormat[] = "%s(%s)\n%s\n\nAuthor: %s\n%s\n\nWebsite: %s\nEMail: %s\n\nVersion: %d.%d.%d\n";
const char kProductName[] = "Brimwell";
const char kProductTag[] = "QELTA!";
const char kAboutNotice[] = "Audio effects for the player";
const char kAboutAuthor[] = "The Brimwell developers";
const char kAboutLocation[] = "Made wherever the player runs";
const char kAboutWebsite[] = "https://brimwell.invalid";
const char kAboutEmail[] = "brimwell@brimwell.invalid";
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 1;
constexpr int kVersionBuild = 36;

// "%.2f" of any float divided by at most 32767 fits easily (3.4e38 gives 42
// characters); snprintf bounds it regardless.
constexpr size_t kLabelCapacity = 64;
// Label 1017 is copied to 1019 (and 1021 to 1023) through a text this size.
constexpr size_t kCopiedLabelCapacity = 256;

PanelTarget target;

bool hasTarget() { return target.guard != nullptr && target.engine != nullptr && target.state != nullptr; }

ChainGuard& guard() { return *target.guard; }
Engine* engine() { return target.engine; }

// The player's own words among the switches.
int32_t* playerWord(Control control) {
    if (control == Control::enabled) return &target.state->powerOn;
    if (control == Control::showAtStartup) return &target.state->showAtStartup;
    return nullptr;
}

// Under the guard.
int32_t switchWord(Control control) {
    const int32_t* own = playerWord(control);
    return own != nullptr ? *own : EngineGetWord(engine(), control);
}

// A change under the guard, then the long designs it asked for after it.
template <typename Write>
void change(Write&& write) {
    {
        ChainLock lock(guard());
        write();
    }
    EngineFinishDesigns(engine());
}

const SliderBinding& sliderBinding(int slider) {
    for (const SliderBinding& binding : kSliders)
        if (binding.slider == slider) return binding;
    return kSliders[0];  // unreachable: every caller names a slider of the table
}

// The position that shows `value`: scaled in double precision and truncated
// toward zero; values beyond the range (or NaN) stop at its ends.
int32_t positionFor(const SliderBinding& binding, float value) {
    const SliderScale& scale = binding.scale();
    return truncClamp(static_cast<double>(value) * scale.positionsPerUnit, scale.minimum, scale.maximum,
                      scale.minimum);
}

float valueAt(const SliderBinding& binding, int32_t position) {
    return static_cast<float>(static_cast<double>(position) / binding.scale().positionsPerUnit);
}

void formatLabel(const SliderBinding& binding, float value, char (&text)[kLabelCapacity]) {
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value) / binding.scale().labelDivisor);
}

// Flips a switch word to 1 minus itself. The arithmetic wraps, so even the
// most negative word flips without overflow.
int32_t oneMinus(int32_t word) {
    return static_cast<int32_t>(static_cast<uint32_t>(1) - static_cast<uint32_t>(word));
}

// The sliders' values and the switch words, read together under the guard.
struct PanelView {
    float values[kSliderCount];
    int32_t switches[kSwitchCount];
};

PanelView readView() {
    PanelView view;
    ChainLock lock(guard());
    for (int i = 0; i < kSliderCount; ++i) view.values[i] = EngineGet(engine(), kSliders[i].control);
    for (int i = 0; i < kSwitchCount; ++i) view.switches[i] = switchWord(kSwitches[i].control);
    return view;
}

float viewValue(const PanelView& view, int slider) {
    for (int i = 0; i < kSliderCount; ++i)
        if (kSliders[i].slider == slider) return view.values[i];
    return 0.0f;
}

void refreshSlider(WindowHandle panel, const SliderBinding& binding, float value) {
    platform::setSliderRange(panel, binding.slider, binding.scale().minimum, binding.scale().maximum);
    platform::setSliderPosition(panel, binding.slider, positionFor(binding, value));
    if (binding.label != 0) {
        char text[kLabelCapacity];
        formatLabel(binding, value, text);
        platform::setItemText(panel, binding.label, text);
    }
}

void refreshControl(WindowHandle panel, const PanelView& view, int id) {
    for (int i = 0; i < kSliderCount; ++i)
        if (kSliders[i].slider == id) return refreshSlider(panel, kSliders[i], view.values[i]);
    for (int i = 0; i < kSwitchCount; ++i)
        if (kSwitches[i].box == id) return platform::setCheck(panel, id, view.switches[i] != 0);
    for (const LinkedPair& link : kLinks) {
        if (link.box != id) continue;
        return platform::setCheck(panel, id, viewValue(view, link.left) == viewValue(view, link.right));
    }
}

// The other slider of a linked pair, when the pair's box is checked (exactly
// checked, not indeterminate); null otherwise.
const SliderBinding* linkedPartner(WindowHandle panel, const SliderBinding& moved) {
    for (const LinkedPair& link : kLinks) {
        if (moved.slider != link.left && moved.slider != link.right) continue;
        if (platform::checkState(panel, link.box) != platform::CheckState::Checked) return nullptr;
        return &sliderBinding(moved.slider == link.left ? link.right : link.left);
    }
    return nullptr;
}

// "L-R" clicked: both sliders to the left value's position, the left label
// copied to the right one, and the right parameter set to the left one.
void linkPair(WindowHandle panel, const LinkedPair& link) {
    const SliderBinding& left = sliderBinding(link.left);
    const SliderBinding& right = sliderBinding(link.right);
    float leftValue;
    {
        ChainLock lock(guard());
        leftValue = EngineGet(engine(), left.control);
    }
    int32_t position = positionFor(left, leftValue);
    platform::setSliderPosition(panel, left.slider, position);
    platform::setSliderPosition(panel, right.slider, position);
    char text[kCopiedLabelCapacity];
    platform::itemText(panel, left.label, text, sizeof text);
    platform::setItemText(panel, right.label, text);

    change([&] { EngineSet(engine(), right.control, EngineGet(engine(), left.control)); });
}

void showAbout(WindowHandle panel) {
    char text[kAboutTextCapacity];
    formatAboutText(text, sizeof text);
    platform::messageBox(panel, text, kAboutCaption, platform::MessageIcon::Information);
}

// A whole record into the engine and the player's switches.
void applyRecord(int32_t readResult, const SettingsRecord& record) {
    const SettingsRecord& switches = readResult == kReadOk ? record : DefaultSettingsRecord();
    change([&] {
        EngineApplySettings(engine(), readResult, record);
        target.state->powerOn = switches.powerOn;
        target.state->showAtStartup = switches.showAtStartup;
    });
}

void restoreDefaults(WindowHandle panel) {
    applyRecord(kReadCannotOpen, DefaultSettingsRecord());
    RefreshPanel(panel);
}

// Reads the chosen file outside the guard. A file the reader does not accept
// leaves every current value alone and says so, instead of quietly putting
// the defaults in place of the user's settings.
void loadConfig(WindowHandle panel) {
    char path[kSettingsFileNameCapacity];
    if (!platform::chooseExistingFile(panel, kSettingsFileFilter, path, sizeof path)) return;
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    int32_t result = ReadSettingsFile(path, &record);
    // A file with values no start accepts would be saved at quit and keep
    // the plug-in from ever starting again: refused like any unusable file.
    if (result != kReadOk || !RecordStarts(record)) {
        platform::messageBox(panel, kInvalidSettingsText, kPanelCaption, platform::MessageIcon::Error);
        return;
    }
    applyRecord(result, record);
    RefreshPanel(panel);
}

}  // namespace

void setPanelTarget(PanelTarget newTarget) { target = newTarget; }

PanelTarget panelTarget() { return target; }

void formatAboutText(char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    std::snprintf(out, static_cast<size_t>(capacity), kAboutFormat, kProductName, kProductTag, kAboutNotice,
                  kAboutAuthor, kAboutLocation, kAboutWebsite, kAboutEmail, kVersionMajor, kVersionMinor,
                  kVersionBuild);
}

void RefreshPanel(WindowHandle panel) {
    if (panel == nullptr || !hasTarget()) return;
    PanelView view = readView();
    for (int bar : {kMeterLeftBar, kMeterRightBar}) {
        platform::setProgressRange(panel, bar, 0, 32768);
        platform::setProgressPosition(panel, bar, 0);
    }
    for (int id : kRefreshOrder) refreshControl(panel, view, id);
}

void panelSliderMoved(WindowHandle panel, WindowHandle control) {
    if (control == nullptr) return;
    const SliderBinding* moved = nullptr;
    for (const SliderBinding& binding : kSliders)
        if (platform::dialogItem(panel, binding.slider) == control) moved = &binding;
    if (moved == nullptr || !hasTarget()) return;

    int32_t position = platform::sliderPosition(panel, moved->slider);
    const SliderBinding* partner = linkedPartner(panel, *moved);
    if (partner != nullptr) platform::setSliderPosition(panel, partner->slider, position);
    float value = valueAt(*moved, position);

    // A linked pair moves as one change: its unit is updated once.
    const ControlValue changes[] = {{moved->control, value}, {partner != nullptr ? partner->control : moved->control, value}};
    change([&] { EngineSetAll(engine(), changes, 2); });

    if (moved->label != 0) {
        char text[kLabelCapacity];
        formatLabel(*moved, value, text);
        platform::setItemText(panel, moved->label, text);
        if (partner != nullptr) platform::setItemText(panel, partner->label, text);
    }
}

void panelClicked(WindowHandle panel, WindowHandle control) {
    if (control == nullptr || !hasTarget()) return;
    auto is = [&](int id) { return platform::dialogItem(panel, id) == control; };

    if (is(kAboutButton)) return showAbout(panel);
    if (is(kOkButton)) return platform::showWindow(panel, false);
    if (is(kDefaultButton)) return restoreDefaults(panel);
    if (is(kLoadConfigButton)) return loadConfig(panel);
    for (const LinkedPair& link : kLinks)
        if (is(link.box)) return linkPair(panel, link);
    for (const SwitchBox& entry : kSwitches) {
        if (!is(entry.box)) continue;
        return change([&] {
            int32_t* own = playerWord(entry.control);
            if (own != nullptr)
                *own = oneMinus(*own);
            else
                EngineSetWord(engine(), entry.control, oneMinus(EngineGetWord(engine(), entry.control)));
        });
    }
}

void panelTimer(WindowHandle panel) {
    if (!hasTarget()) return;
    int32_t left;
    int32_t right;
    {
        ChainLock lock(guard());
        left = target.state->meterLeft;
        right = target.state->meterRight;
    }
    platform::setProgressPosition(panel, kMeterLeftBar, left);
    platform::setProgressPosition(panel, kMeterRightBar, right);
    platform::sleepMilliseconds(1);
}
