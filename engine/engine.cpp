#include "engine/engine.h"

#include <atomic>
#include <cstring>
#include <new>

#include "engine/context.h"
#include "engine/engine_access.h"
#include "engine/parameters.h"
#include "fft/fft_convolver.h"
#include "framework/dsp_services.h"
#include "numerics/numeric.h"
#include "units/limiter_engine.h"

// The context and the hand-off: a poster writes a control's value (a
// parameter's float bits, a toggle's word) to its slot, then marks it in
// `pending`; the audio thread takes all the marks at the start of a block and
// applies the marked slots. A slot posted twice before a block keeps the last
// value, and a mark never waits for anything.
struct Engine {
    DspArray chain;
    int32_t designRate;  // the FFT equaliser's, kept through every record applied
    std::atomic<uint32_t> posted[kControlCount];
    std::atomic<uint32_t> pending;
};
static_assert(kControlCount <= 32, "the pending marks are one 32-bit word");

namespace {

// The settings every context's services run with.
const ServiceSettings kServiceSettings{0, 0, 0, 1};

// The enable words go through the services' copy, as every bulk copy in the
// chain does; a context without services copies directly.
void copyEnableWords(const DspServices* services, int32_t* to, const int32_t* from) {
    const int32_t bytes = 16 * sizeof(int32_t);
    if (services != nullptr && services->copy != nullptr)
        services->copy(to, from, bytes);
    else
        std::memmove(to, from, bytes);
}

int indexOf(Control control) { return static_cast<int>(control); }

bool known(Control control) { return indexOf(control) >= 0 && indexOf(control) < kControlCount; }

bool heldByHost(const ControlInfo& info) { return info.kind == ControlKind::toggle && info.word >= 16; }

uint32_t wordBits(int32_t word) { return static_cast<uint32_t>(word); }

// The bits a slot holds for `value` of a control.
uint32_t slotBits(const ControlInfo& info, float value) {
    if (info.kind == ControlKind::parameter) return floatBits(value);
    return wordBits(ToggleWord(info, value > 0.0f));
}

// Puts one control's value into the context and returns the units whose
// update must follow, as bits by port index.
uint32_t writeToContext(DspArray& chain, const ControlInfo& info, uint32_t bits) {
    if (info.kind == ControlKind::parameter) {
        const ParameterBinding& binding = *parameterBinding(info.id);
        binding.field(chain) = floatFromBits(bits);
        return 1u << binding.unit;
    }
    // A switch is read afresh by every piece; only the FFT equaliser needs
    // more: switched on, it must not give back what it held when it was
    // switched off, so its engine and delay line start again.
    int32_t& word = chain.enableFlags.words[info.word];
    const int32_t value = static_cast<int32_t>(bits);
    const bool equaliserOn = info.id == Control::fftEq && word != value && value == kFftEqualiserEnableValue;
    word = value;
    if (equaliserOn) FftEqualiserRequestReset(&chain.fftEqualiser);
    return 0;
}

// Each unit's update once, in port order. The quick part only: the units
// the controls reach have no long part.
void updateUnits(DspArray& chain, uint32_t units) {
    const UnitChain unitChain = chainOf(&chain);
    for (int unit = 0; unit < kUnitCount; ++unit)
        if ((units >> unit) & 1u) updateUnitGuarded(unitChain, unit);
}

void applyPending(Engine& engine) {
    uint32_t marks = engine.pending.exchange(0, std::memory_order_acquire);
    uint32_t units = 0;
    while (marks != 0) {
        const int index = __builtin_ctz(marks);
        marks &= marks - 1;
        units |= writeToContext(engine.chain, kControls[index], engine.posted[index].load(std::memory_order_relaxed));
    }
    updateUnits(engine.chain, units);
}

// The FFT equaliser designed for the engine's rate (the defaults design for 44100).
void designForRate(DspArray& chain, int32_t sampleRate) {
    if (chain.fftEqualiser.sampleRate == sampleRate) return;
    chain.fftEqualiser.sampleRate = sampleRate;
    const UnitChain units = chainOf(&chain);
    updateUnitGuarded(units, kFftEqualiser);
    finishDeferredUpdate(units, kFftEqualiser);
}

}  // namespace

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
    if (failures.failedUnits == 0) context->initialised = 1;
    return failures;
}

void StopContext(DspArray* context) {
    context->initialised = 0;
    const UnitChain chain = chainOf(context);
    quitAll(chain);
    releasePorts(chain);
    for (DspPort*& port : context->ports) port = nullptr;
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
    for (const ParameterBinding& parameter : kParameterBindings)
        copyFloatBits(&parameter.field(*context), &(record.*controlInfo(parameter.id).stored));
    copyEnableWords(context->services, context->enableFlags.words, record.enableFlags);
}

SettingsRecord GatherSettings(const DspArray* context) {
    SettingsRecord record = DefaultSettingsRecord();
    if (context == nullptr) return record;
    DspArray& c = const_cast<DspArray&>(*context);  // the field accessors only read here
    copyEnableWords(c.services, record.enableFlags, c.enableFlags.words);
    for (const ParameterBinding& parameter : kParameterBindings)
        copyFloatBits(&(record.*controlInfo(parameter.id).stored), &parameter.field(c));
    return record;
}

int32_t ChainDelayFrames(const DspArray* context) {
    if (context == nullptr) return 0;
    const bool equaliserRuns = context->enableFlags.words[kEnableFftEqualiser] == kFftEqualiserEnableValue;
    return kLimiterWarmUp + (equaliserRuns ? kConvolverDelay : 0);
}

Engine* EngineCreate(int32_t sampleRate, int32_t readResult, const SettingsRecord& record, EngineStartReport* report) {
    Engine* engine = new (std::nothrow) Engine();  // value-initialised: every block starts as zero bytes
    if (engine == nullptr) return nullptr;
    const StartFailures failures = StartContext(&engine->chain, readResult, record);
    engine->designRate = sampleRate > 0 ? sampleRate : engine->chain.fftEqualiser.sampleRate;
    if (engine->chain.initialised != 0) designForRate(engine->chain, engine->designRate);
    if (report != nullptr) *report = EngineStartReport{failures.missingPorts, failures.failedUnits};
    return engine;
}

void EngineDestroy(Engine* engine) {
    if (engine == nullptr) return;
    StopContext(&engine->chain);
    delete engine;
}

int32_t EngineProcess(Engine* engine, int16_t* samples, int32_t frames, int32_t sampleRate) {
    if (engine == nullptr) return frames;
    if (engine->chain.initialised != 0) applyPending(*engine);
    return ProcessBlock(&engine->chain, samples, frames, sampleRate);
}

EngineChange EngineSet(Engine* engine, Control control, float value) {
    const ControlValue change{control, value};
    return EngineSetAll(engine, &change, 1);
}

EngineChange EngineSetAll(Engine* engine, const ControlValue* changes, int count) {
    if (engine == nullptr) return EngineChange::unknownControl;
    for (int i = 0; i < count; ++i) {
        if (!known(changes[i].control)) return EngineChange::unknownControl;
        if (heldByHost(controlInfo(changes[i].control))) return EngineChange::hostControl;
    }
    uint32_t units = 0;
    for (int i = 0; i < count; ++i) {
        const ControlInfo& info = controlInfo(changes[i].control);
        units |= writeToContext(engine->chain, info, slotBits(info, changes[i].value));
    }
    updateUnits(engine->chain, units);
    return EngineChange::applied;
}

EngineChange EngineSetWord(Engine* engine, Control control, int32_t word) {
    if (engine == nullptr || !known(control) || controlInfo(control).kind != ControlKind::toggle)
        return EngineChange::unknownControl;
    const ControlInfo& info = controlInfo(control);
    if (heldByHost(info)) return EngineChange::hostControl;
    writeToContext(engine->chain, info, wordBits(word));
    return EngineChange::applied;
}

void EngineApplySettings(Engine* engine, int32_t readResult, const SettingsRecord& record) {
    if (engine == nullptr) return;
    ApplySettings(readResult, record, &engine->chain);
    // The record's defaults name 44100 Hz; the engine's equaliser keeps its rate.
    engine->chain.fftEqualiser.sampleRate = engine->designRate;
    updateAllGuarded(chainOf(&engine->chain));
}

void EngineFinishDesigns(Engine* engine) {
    if (engine != nullptr) finishDeferredUpdates(chainOf(&engine->chain));
}

EngineChange EnginePost(Engine* engine, Control control, float value) {
    if (engine == nullptr || !known(control)) return EngineChange::unknownControl;
    const ControlInfo& info = controlInfo(control);
    if (heldByHost(info)) return EngineChange::hostControl;
    engine->posted[indexOf(control)].store(slotBits(info, value), std::memory_order_relaxed);
    engine->pending.fetch_or(1u << indexOf(control), std::memory_order_release);
    return EngineChange::applied;
}

void EnginePostSettings(Engine* engine, const SettingsRecord& record) {
    if (engine == nullptr) return;
    uint32_t marks = 0;
    for (const ControlInfo& info : kControls) {
        if (heldByHost(info)) continue;
        engine->posted[indexOf(info.id)].store(slotBits(info, ControlValueIn(info, record)),
                                               std::memory_order_relaxed);
        marks |= 1u << indexOf(info.id);
    }
    engine->pending.fetch_or(marks, std::memory_order_release);
}

float EngineGet(const Engine* engine, Control control) {
    if (engine == nullptr || !known(control) || heldByHost(controlInfo(control))) return floatFromBits(0x7fc00000u);
    const ControlInfo& info = controlInfo(control);
    DspArray& chain = const_cast<DspArray&>(engine->chain);  // the field accessors only read here
    if (info.kind == ControlKind::parameter) return parameterBinding(control)->field(chain);
    return ToggleIsOn(info, chain.enableFlags.words[info.word]) ? 1.0f : 0.0f;
}

int32_t EngineGetWord(const Engine* engine, Control control) {
    if (engine == nullptr || !known(control)) return 0;
    const ControlInfo& info = controlInfo(control);
    if (info.kind != ControlKind::toggle || heldByHost(info)) return 0;
    return engine->chain.enableFlags.words[info.word];
}

SettingsRecord EngineGatherSettings(const Engine* engine) {
    return engine != nullptr ? GatherSettings(&engine->chain) : DefaultSettingsRecord();
}

int32_t EngineDelayFrames(const Engine* engine) { return engine != nullptr ? ChainDelayFrames(&engine->chain) : 0; }

int32_t EngineMaxDelayFrames() { return kLimiterWarmUp + kConvolverDelay; }

int32_t EngineLookAheadFrames() { return kLimiterWarmUp; }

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

DspArray* EngineChain(Engine* engine) { return engine != nullptr ? &engine->chain : nullptr; }
