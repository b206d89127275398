// Inside the engine: where each parameter of the control table lives in the
// context and which unit's update must follow a change of it.
#pragma once

#include "engine/context.h"
#include "settings/controls.h"

struct ParameterBinding {
    Control id;
    int unit;  // port index of the unit to update
    float& (*field)(DspArray&);
};

// The binding of a parameter control; null for a toggle.
const ParameterBinding* parameterBinding(Control id);

// Every parameter's binding, in control-table order.
extern const ParameterBinding kParameterBindings[13];

