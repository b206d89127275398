// The one control table and the ports made from it: every control with a
// symbol is a port, in table order, of its control's kind; the panel's
// slider ends are the range; every default lies in its range.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "plugins/ports.h"

namespace {

TEST(ControlTable, PortsFollowTheTable) {
    uint32_t port = kPortEnabled;
    std::set<std::string> symbols;
    for (const ControlInfo& control : kControls) {
        EXPECT_EQ(&controlInfo(control.id), &control);
        if (control.symbol == nullptr) continue;
        EXPECT_TRUE(symbols.insert(control.symbol).second) << control.symbol;
        ASSERT_LT(port, static_cast<uint32_t>(kPortLatency));
        const PortInfo& info = kPorts[port++];
        EXPECT_EQ(info.control, &control) << control.symbol;
        EXPECT_EQ(info.kind, control.kind == ControlKind::toggle ? PortKind::toggle : PortKind::control);
        EXPECT_EQ(findControl(control.symbol), &control);
    }
    EXPECT_EQ(port, static_cast<uint32_t>(kPortLatency));
    EXPECT_EQ(findControl("loudness"), nullptr);
}

TEST(ControlTable, RangesSlidersAndDefaultsAgree) {
    for (const ControlInfo& control : kControls) {
        SCOPED_TRACE(control.fieldName);
        const float initial = ControlDefault(control);
        EXPECT_GE(initial, control.minimum);
        EXPECT_LE(initial, control.maximum);
        EXPECT_EQ(SanitiseControlValue(control, initial), initial);
        if (control.kind != ControlKind::parameter) continue;
        EXPECT_EQ(static_cast<float>(control.slider.minimum / control.slider.positionsPerUnit), control.minimum);
        EXPECT_EQ(static_cast<float>(control.slider.maximum / control.slider.positionsPerUnit), control.maximum);
    }
}

}  // namespace
