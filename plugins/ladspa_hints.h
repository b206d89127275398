// LADSPA's range hints for a control or toggle port. LADSPA can only name a
// default as one of a few points of the range (ends, quarters, middle) or
// 0, 1, 100, 440; the point nearest the true default is chosen, so a LADSPA
// host that relies on the hints gets approximate defaults where no point
// fits (field_surround, real_surround, bass, soft, limit_l/r, room_size, wet,
// dry, width). Give those explicitly.
#pragma once
#include <ladspa.h>

#include <cmath>

#include "plugins/ports.h"

struct LadspaDefault {
    LADSPA_PortRangeHintDescriptor hint;
    float value;
};

inline LadspaDefault LadspaNearestDefault(const PortInfo& port) {
    const float low = port.minimum();
    const float high = port.maximum();
    // In the order LADSPA hosts compute them (linear ranges).
    const LadspaDefault points[] = {
        {LADSPA_HINT_DEFAULT_0, 0.0f},
        {LADSPA_HINT_DEFAULT_1, 1.0f},
        {LADSPA_HINT_DEFAULT_MINIMUM, low},
        {LADSPA_HINT_DEFAULT_LOW, low * 0.75f + high * 0.25f},
        {LADSPA_HINT_DEFAULT_MIDDLE, low * 0.5f + high * 0.5f},
        {LADSPA_HINT_DEFAULT_HIGH, low * 0.25f + high * 0.75f},
        {LADSPA_HINT_DEFAULT_MAXIMUM, high},
        {LADSPA_HINT_DEFAULT_100, 100.0f},
        {LADSPA_HINT_DEFAULT_440, 440.0f},
    };
    const float wanted = PortDefault(port);
    LadspaDefault best = points[0];
    for (const LadspaDefault& point : points) {
        if (point.value < low || point.value > high) continue;
        if (!(best.value >= low && best.value <= high) ||
            std::fabs(point.value - wanted) < std::fabs(best.value - wanted))
            best = point;
    }
    return best;
}

inline LADSPA_PortRangeHintDescriptor LadspaHints(const PortInfo& port) {
    LADSPA_PortRangeHintDescriptor hints = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
    if (port.kind == PortKind::toggle) hints = LADSPA_HINT_TOGGLED;  // toggles carry no bounds
    return hints | LadspaNearestDefault(port).hint;
}
