// The user parameters of the chain, one table for every way in: the panel's
// sliders, a settings record's floats (in file order) and a plug-in's
// control ports. Each names its field in the context and the unit whose
// update entry must follow a change.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "framework/chain_guard.h"
#include "settings/settings_file.h"

enum class Parameter : int {
    fieldSurround,
    realSurround,
    bass,
    soft,
    rotation,
    gainLeft,
    gainRight,
    limitLeft,
    limitRight,
    roomSize,
    wet,
    dry,
    width,
};
constexpr int kParameterCount = 13;

struct ParameterInfo {
    Parameter id;
    int unit;                        // port index of the unit to update
    float& (*field)(DspArray&);
    float SettingsRecord::*stored;   // the record's float for it
};

// In settings-record order.
extern const ParameterInfo kParameters[kParameterCount];

inline const ParameterInfo& parameterInfo(Parameter id) { return kParameters[static_cast<int>(id)]; }

// What a change asks to update afterwards: one unit (a port index), every
// unit, or none (a switch word the process call reads afresh).
constexpr int kUpdateEveryUnit = -1;
constexpr int kUpdateNoUnit = -2;

// The one way a running context is changed from outside the playback
// thread: under the guard `write` changes the context and the named unit(s)
// run their update entries (their quick part); heavy redesigns run after the
// guard is released and publish their result in one step.
template <typename Write>
void ChangeContext(ChainGuard& guard, DspArray& context, int update, Write&& write) {
    const UnitChain chain = chainOf(&context);
    {
        ChainLock lock(guard);
        write(context);
        if (update == kUpdateEveryUnit)
            updateAllGuarded(chain);
        else if (update >= 0)
            updateUnitGuarded(chain, update);
    }
    if (update == kUpdateEveryUnit)
        finishDeferredUpdates(chain);
    else if (update >= 0)
        finishDeferredUpdate(chain, update);
}

// One parameter to `value`, with its unit's update.
void SetParameter(ChainGuard& guard, DspArray& context, Parameter id, float value);
