// The one context fixture: an engine started from a record, as every host
// starts it, with the chain inside it at hand for tests that run single units
// or stages by hand.
#pragma once
#include <cstdint>

#include "engine/engine.h"
#include "engine/engine_access.h"

class StartedEngine {
public:
    explicit StartedEngine(const SettingsRecord& record = DefaultSettingsRecord(), int32_t sampleRate = 44100)
        : engine_(EngineCreate(sampleRate, kReadOk, record, &report_)) {}
    ~StartedEngine() { EngineDestroy(engine_); }
    StartedEngine(const StartedEngine&) = delete;
    StartedEngine& operator=(const StartedEngine&) = delete;

    // Whether the engine runs: every port acquired, every unit initialised.
    bool running() const {
        return engine_ != nullptr && report_.missingPorts == 0 && report_.failedUnits == 0;
    }
    Engine* engine() { return engine_; }
    DspArray& chain() { return *EngineChain(engine_); }

private:
    EngineStartReport report_{0, 0};
    Engine* engine_;
};
