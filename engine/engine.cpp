#include "engine/engine.h"

#include <cstring>
#include <new>

#include "engine/parameters.h"
#include "fft/fft_convolver.h"
#include "framework/dsp_services.h"
#include "numerics/numeric.h"
#include "units/limiter_engine.h"

namespace {

// The settings every context's services run with.
const ServiceSettings kServiceSettings{0, 0, 0, 1};

// The enable words go through the services' copy, as every bulk copy in the
// chain does; a context without services (a test, a tool) copies directly.
void copyEnableWords(const DspServices* services, int32_t* to, const int32_t* from) {
    const int32_t bytes = 16 * sizeof(int32_t);
    if (services != nullptr && services->copy != nullptr)
        services->copy(to, from, bytes);
    else
        std::memmove(to, from, bytes);
}

}  // namespace

DspArray* NewContext() {
    // Value-initialised: every block and field starts as zero bytes.
    return new (std::nothrow) DspArray();
}

StartFailures StartContext(DspArray* context, int32_t readResult, const SettingsRecord& record) {
    StartFailures failures{0, 0};
    DspServices* services = createServices();
    services->configure(&kServiceSettings);
    context->services = services;
    const UnitChain chain = chainOf(context);
    for (const UnitSlot& slot : chain.slots) *const_cast<DspServices**>(slot.services) = services;

    ApplySettings(readResult, record, context);

    failures.missingPorts = acquirePorts(chain);
    if (failures.missingPorts > 0) return failures;
    buildPortTable(chain);
    failures.failedUnits = initAll(chain);
    return failures;
}

void StopContext(DspArray* context) {
    // Written only when set, so that an adapter that cleared it under its
    // own lock sees no second, unguarded write.
    if (context->initialised != 0) context->initialised = 0;
    const UnitChain chain = chainOf(context);
    quitAll(chain);
    releasePorts(chain);
    for (DspPort*& port : context->ports) port = nullptr;
}

void DeleteContext(DspArray* context) {
    if (context == nullptr) return;
    StopContext(context);
    delete context;
}

DspArray* CreateContext(int32_t readResult, const SettingsRecord& record) {
    DspArray* context = NewContext();
    if (context == nullptr) return nullptr;
    const StartFailures failures = StartContext(context, readResult, record);
    if (failures.missingPorts > 0 || failures.failedUnits > 0) {
        DeleteContext(context);
        return nullptr;
    }
    context->initialised = 1;
    return context;
}

void ApplySettings(int32_t readResult, const SettingsRecord& record, DspArray* context) {
    if (context == nullptr) return;
    // Every parameter the record does not store gets its default, bass and
    // treble of the FFT equaliser included (it can only be switched on by a
    // file, and 0/0 would make it useless).
    ApplyDefaults(context);
    if (readResult != kReadOk) {
        ApplyDefaultSwitchState(context);
        return;
    }
    for (const ParameterInfo& parameter : kParameters)
        copyFloatBits(&parameter.field(*context), &(record.*parameter.stored));
    copyEnableWords(context->services, context->enableFlags.words, record.enableFlags);
    context->showAtStartup = record.showAtStartup;
    context->powerOn = record.powerOn;
}

bool RecordStarts(const SettingsRecord& record) {
    // The units' own checks, on blocks that hold only the record's values:
    // the two whose init looks at a stored parameter allocate nothing.
    Surround3DBlock surround{};
    surround.width = record.surroundWidth;
    HardLimiterBlock limiter{};
    limiter.limitLeft = record.limitLeft;
    limiter.limitRight = record.limitRight;
    return surround3DUnit.init(&surround) != 0 && hardLimiterUnit.init(&limiter) != 0;
}

SettingsRecord GatherSettings(const DspArray* context) {
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    if (context == nullptr) return record;
    DspArray& c = const_cast<DspArray&>(*context);  // the field accessors only read here
    copyEnableWords(c.services, record.enableFlags, c.enableFlags.words);
    record.showAtStartup = c.showAtStartup;
    record.powerOn = c.powerOn;
    for (const ParameterInfo& parameter : kParameters)
        copyFloatBits(&(record.*parameter.stored), &parameter.field(c));
    return record;
}

int32_t ChainDelayFrames(const DspArray* context) {
    if (context == nullptr) return 0;
    const bool equaliserRuns = context->enableFlags.words[kEnableBassBoost] == kBassBoostEnableValue;
    return kLimiterWarmUp + (equaliserRuns ? kConvolverDelay : 0);
}
