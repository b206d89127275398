/*
 * Defines the port table shared by the LV2 and LADSPA entries: the four audio ports first, then
 * one port per control or toggle, and the latency output last. Audio and latency entries carry
 * their own symbol and name. Control and toggle entries leave those fields null and point into
 * kControls instead.
 */
#include "plugins/ports.h"

namespace {

constexpr PortInfo audio(const char* symbol, const char* name, PortKind kind) {
    return {kind, nullptr, symbol, name, nullptr};
}
// Indexes kControls by the enum's value, so that array must be ordered like the Control enum.
constexpr PortInfo control(Control id) {
    return {PortKind::control, &kControls[static_cast<int>(id)], nullptr, nullptr, nullptr};
}
constexpr PortInfo toggle(Control id) {
    return {PortKind::toggle, &kControls[static_cast<int>(id)], nullptr, nullptr, nullptr};
}

}  // namespace

// Each control port's kind is its control's (a test holds them together).
const PortInfo kPorts[kPortCount] = {
    audio("in_l", "Left In", PortKind::audioIn),
    audio("in_r", "Right In", PortKind::audioIn),
    audio("out_l", "Left Out", PortKind::audioOut),
    audio("out_r", "Right Out", PortKind::audioOut),
    toggle(Control::enabled),
    control(Control::fieldSurround),
    control(Control::realSurround),
    toggle(Control::superBass),
    control(Control::bass),
    control(Control::soft),
    toggle(Control::rotationOn),
    control(Control::rotation),
    control(Control::gainLeft),
    control(Control::gainRight),
    toggle(Control::hardLimiter),
    control(Control::limitLeft),
    control(Control::limitRight),
    toggle(Control::reverb),
    control(Control::roomSize),
    control(Control::wet),
    control(Control::dry),
    control(Control::width),
    toggle(Control::fftEq),
    {PortKind::latency, nullptr, "latency", "Latency", "frame"},
};
