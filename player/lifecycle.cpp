#include "player/lifecycle.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/pipeline.h"
#include "player/settings_beside_library.h"
#include "ui/panel.h"

DspArray* dspContext = nullptr;

ChainGuard& contextGuard() {
    static ChainGuard guard;
    return guard;
}

namespace {

const char kFatalCaption[] = "Fatal Error";

void reportFatal(winampDSPModule* module, const char* text) {
    platform::messageBox(module->hwndParent, text, kFatalCaption, platform::MessageIcon::Error);
}

void reportCounted(winampDSPModule* module, const char* format, int count) {
    char text[128];
    std::snprintf(text, sizeof text, format, count);
    reportFatal(module, text);
}

// Stops the timer and removes the panel, if one exists.
void removePanel(DspArray* context) {
    if (context->panel == nullptr) return;
    platform::killTimer(context->panel, kMeterTimerId);
    platform::showWindow(context->panel, false);
    destroyPanel(context->panel);
    context->panel = nullptr;
}

// Marks the context as not processing; afterwards the sample entry passes
// audio through without touching the blocks.
void stopProcessing(DspArray* context) {
    ChainLock lock(contextGuard());
    context->initialised = 0;
}

}  // namespace

int32_t BRIMWELL_CDECL pluginInit(winampDSPModule* module) {
    char settingsPath[kSettingsPathCapacity];
    std::memset(settingsPath, 0, sizeof settingsPath);

    // Only this thread changes the pointer, so it may be read without the
    // guard; a new context is made before the guard is taken.
    DspArray* context = dspContext;
    if (context == nullptr) context = NewContext();
    {
        ChainLock lock(contextGuard());
        dspContext = context;
        if (context != nullptr) {
            context->initialised = 0;
            context->meterLeft = 0;
            context->meterRight = 0;
        }
    }
    if (context == nullptr) {
        reportFatal(module, "Can't allocate memory space for DSP Array!");
        return -1;
    }

    // Init again without quit: shut down what the earlier init started.
    removePanel(context);
    StopContext(context);
    ClearUnitBlocks(context);

    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    const int32_t readResult = SettingsPath(module->hDllInstance, settingsPath, sizeof settingsPath)
                                   ? ReadSettingsFile(settingsPath, &record)
                                   : kReadCannotOpen;
    const StartFailures failures = StartContext(context, readResult, record);
    if (failures.missingPorts > 0) {
        reportCounted(module, "Can't get the port of DSP Array, %d errors!", failures.missingPorts);
        return -1;
    }
    if (failures.failedUnits > 0) {
        reportCounted(module, "Can't INIT DSP Array, %d errors!", failures.failedUnits);
        return -1;
    }
    {
        ChainLock lock(contextGuard());
        context->initialised = 1;
    }

    context->panel = createPanel(module->hDllInstance, module->hwndParent, PanelTarget{context, &contextGuard()});
    if (context->panel != nullptr) {
        if (context->showAtStartup != 0) platform::showWindow(context->panel, true);
        platform::setTimer(context->panel, kMeterTimerId, kMeterTimerPeriodMs);
    }
    return 0;
}

void BRIMWELL_CDECL pluginConfig(winampDSPModule*) {
    DspArray* context = dspContext;  // only this thread changes the pointer
    if (context != nullptr && context->panel != nullptr) platform::showWindow(context->panel, true);
}

int32_t BRIMWELL_CDECL ModifySamples(winampDSPModule*, int16_t* samples, int32_t frames, int32_t bitsPerSample,
                                     int32_t channels, int32_t sampleRate) {
    // Unsupported formats and nonsense from the player pass through untouched.
    if (bitsPerSample != 16 || channels != 2 || samples == nullptr || frames < 0 || sampleRate <= 0) return frames;

    PlaybackLock lock(contextGuard());
    DspArray* context = dspContext;
    if (context == nullptr || context->initialised == 0 || context->powerOn == 0) return frames;

    const int32_t total = ProcessBlock(context, samples, frames, sampleRate);
    int32_t leftPeak;
    int32_t rightPeak;
    MeasurePeaks(samples, total, &leftPeak, &rightPeak);
    context->meterLeft = nextMeterValue(context->meterLeft, leftPeak);
    context->meterRight = nextMeterValue(context->meterRight, rightPeak);
    return total;
}

void BRIMWELL_CDECL pluginQuit(winampDSPModule* module) {
    DspArray* context = dspContext;
    if (context == nullptr) return;
    stopProcessing(context);
    if (context->panel != nullptr) platform::killTimer(context->panel, kMeterTimerId);
    SaveSettings(module->hDllInstance, context);
    removePanel(context);
    StopContext(context);
    {
        ChainLock lock(contextGuard());
        dspContext = nullptr;
    }
    delete context;
}
