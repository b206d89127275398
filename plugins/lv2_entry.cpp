// The LV2 entry: one plug-in, needing no host feature.
#include <lv2/core/lv2.h>

#include "plugins/float_adapter.h"

namespace {

FloatAdapter* adapterOf(LV2_Handle handle) { return static_cast<FloatAdapter*>(handle); }

// The bundle path and feature list are not used. A null result from Create reports the failure to
// the host.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
    return FloatAdapter::Create(sampleRate);
}

// Port numbers beyond the table are ignored by ConnectPort.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    adapterOf(handle)->ConnectPort(port, static_cast<float*>(data));
}

void activate(LV2_Handle handle) { adapterOf(handle)->Activate(); }

void run(LV2_Handle handle, uint32_t frames) { adapterOf(handle)->Run(frames); }

// Nothing to release here; the chain and its history stay until the next activate rebuilds them or
// cleanup deletes the adapter.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete adapterOf(handle); }

// Every extension query answers null: the plug-in offers no extension interfaces.
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate,
                                    run,        deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
