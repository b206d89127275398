#include "player/lifecycle.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "numerics/sample_peaks.h"
#include "player/settings_beside_library.h"
#include "ui/panel.h"

PlayerContext* dspContext = nullptr;

ChainGuard& contextGuard() {
    static ChainGuard guard;
    return guard;
}

namespace {

const char kFatalCaption[] = "Fatal Error";
const char kOutOfMemoryText[] = "Can't allocate memory space for DSP Array!";
// The rate the FFT equaliser is designed for, whatever the player plays.
constexpr int32_t kDesignRate = 44100;

void reportFatal(winampDSPModule* module, const char* text) {
    platform::messageBox(module->hwndParent, text, kFatalCaption, platform::MessageIcon::Error);
}

void reportCounted(winampDSPModule* module, const char* format, int count) {
    char text[128];
    std::snprintf(text, sizeof text, format, count);
    reportFatal(module, text);
}

// Stops the timer and removes the panel, if one exists.
void removePanel(PlayerContext* context) {
    if (context->panel == nullptr) return;
    platform::killTimer(context->panel, kMeterTimerId);
    platform::showWindow(context->panel, false);
    destroyPanel(context->panel);
    context->panel = nullptr;
}

// Marks the context as not processing; afterwards the sample entry passes
// audio through without touching the engine.
void stopProcessing(PlayerContext* context) {
    ChainLock lock(contextGuard());
    context->running = false;
}

// Stops the engine and frees it, after the sample entry has let go of it.
void destroyEngine(PlayerContext* context) {
    stopProcessing(context);
    Engine* engine = context->engine;
    {
        ChainLock lock(contextGuard());
        context->engine = nullptr;
    }
    EngineDestroy(engine);
}

}  // namespace

int32_t BRIMWELL_CDECL pluginInit(winampDSPModule* module) {
    char settingsPath[kSettingsPathCapacity];
    std::memset(settingsPath, 0, sizeof settingsPath);

    // Only this thread changes the pointer, so it may be read without the
    // guard; a new context is made before the guard is taken.
    PlayerContext* context = dspContext;
    if (context == nullptr) context = new (std::nothrow) PlayerContext();
    {
        ChainLock lock(contextGuard());
        dspContext = context;
        if (context != nullptr) {
            context->running = false;
            context->state.meterLeft = 0;
            context->state.meterRight = 0;
        }
    }
    if (context == nullptr) {
        reportFatal(module, kOutOfMemoryText);
        return -1;
    }

    // Init again without quit: shut down what the earlier init started.
    removePanel(context);
    destroyEngine(context);

    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    const int32_t readResult = SettingsPath(module->hDllInstance, settingsPath, sizeof settingsPath)
                                   ? ReadSettingsFile(settingsPath, &record)
                                   : kReadCannotOpen;
    EngineStartReport report{0, 0};
    Engine* engine = EngineCreate(kDesignRate, readResult, record, &report);
    if (engine == nullptr) {
        reportFatal(module, kOutOfMemoryText);
        return -1;
    }
    const SettingsRecord& switches = readResult == kReadOk ? record : DefaultSettingsRecord();
    {
        ChainLock lock(contextGuard());
        context->engine = engine;
        context->state.powerOn = switches.powerOn;
        context->state.showAtStartup = switches.showAtStartup;
    }
    if (report.missingPorts > 0) {
        reportCounted(module, "Can't get the port of DSP Array, %d errors!", report.missingPorts);
        return -1;
    }
    if (report.failedUnits > 0) {
        reportCounted(module, "Can't INIT DSP Array, %d errors!", report.failedUnits);
        return -1;
    }
    {
        ChainLock lock(contextGuard());
        context->running = true;
    }

    context->panel = createPanel(module->hDllInstance, module->hwndParent,
                                 PanelTarget{engine, &context->state, &contextGuard()});
    if (context->panel != nullptr) {
        if (context->state.showAtStartup != 0) platform::showWindow(context->panel, true);
        platform::setTimer(context->panel, kMeterTimerId, kMeterTimerPeriodMs);
    }
    return 0;
}

void BRIMWELL_CDECL pluginConfig(winampDSPModule*) {
    PlayerContext* context = dspContext;  // only this thread changes the pointer
    if (context != nullptr && context->panel != nullptr) platform::showWindow(context->panel, true);
}

int32_t BRIMWELL_CDECL ModifySamples(winampDSPModule*, int16_t* samples, int32_t frames, int32_t bitsPerSample,
                                     int32_t channels, int32_t sampleRate) {
    // Unsupported formats and nonsense from the player pass through untouched.
    if (bitsPerSample != 16 || channels != 2 || samples == nullptr || frames < 0 || sampleRate <= 0) return frames;

    PlaybackLock lock(contextGuard());
    PlayerContext* context = dspContext;
    if (context == nullptr || !context->running || context->state.powerOn == 0) return frames;

    const int32_t total = EngineProcess(context->engine, samples, frames, sampleRate);
    int32_t leftPeak;
    int32_t rightPeak;
    MeasurePeaks(samples, total, &leftPeak, &rightPeak);
    context->state.meterLeft = nextMeterValue(context->state.meterLeft, leftPeak);
    context->state.meterRight = nextMeterValue(context->state.meterRight, rightPeak);
    return total;
}

void BRIMWELL_CDECL pluginQuit(winampDSPModule* module) {
    PlayerContext* context = dspContext;
    if (context == nullptr) return;
    stopProcessing(context);
    if (context->panel != nullptr) platform::killTimer(context->panel, kMeterTimerId);
    SaveSettings(module->hDllInstance, *context);
    removePanel(context);
    destroyEngine(context);
    {
        ChainLock lock(contextGuard());
        dspContext = nullptr;
    }
    delete context;
}
