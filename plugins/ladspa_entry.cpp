// The LADSPA entry: the LV2 plug-in's ports under the same names (the
// symbols), ranges as hints, and the latency on the output control port
// named "latency" that hosts look for.
#include <ladspa.h>

#include <cmath>

#include "plugins/float_adapter.h"
#include "plugins/ladspa_hints.h"

namespace {

FloatAdapter* adapterOf(LADSPA_Handle handle) { return static_cast<FloatAdapter*>(handle); }

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long sampleRate) {
    // LADSPA passes the rate as an integer; for zero, Create returns null, which the host takes as
    // a failed instantiation.
    return FloatAdapter::Create(static_cast<double>(sampleRate));
}

void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    // Checked before narrowing to uint32_t; otherwise a port number such as 2^32 + 1 would wrap to
    // port 1 and pass ConnectPort's own check.
    if (port < kPortCount) adapterOf(handle)->ConnectPort(static_cast<uint32_t>(port), data);
}

void activate(LADSPA_Handle handle) { adapterOf(handle)->Activate(); }

void run(LADSPA_Handle handle, unsigned long frames) {
    // A host's count beyond 32 bits goes in pieces.
    FloatAdapter* adapter = adapterOf(handle);
    while (frames > 0) {
        // Pieces of at most 2^30 frames always fit the uint32_t that Run takes.
        const unsigned long piece = frames < 0x40000000UL ? frames : 0x40000000UL;
        adapter->Run(static_cast<uint32_t>(piece));
        frames -= piece;
    }
}

void cleanup(LADSPA_Handle handle) { delete adapterOf(handle); }

struct Tables {
    LADSPA_PortDescriptor descriptors[kPortCount];
    const char* names[kPortCount];
    LADSPA_PortRangeHint hints[kPortCount];
    LADSPA_Descriptor descriptor;

    // Built once by the static in ladspa_descriptor. The descriptor points into this same object's
    // arrays, so they live as long as it does.
    Tables() {
        for (uint32_t p = 0; p < kPortCount; ++p) {
            const PortInfo& port = kPorts[p];
            names[p] = port.symbol();
            // Audio ports keep these empty hints; only the latency, control and toggle ports set
            // any.
            hints[p] = {0, 0.0f, 0.0f};
            switch (port.kind) {
            case PortKind::audioIn: descriptors[p] = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO; break;
            case PortKind::audioOut: descriptors[p] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO; break;
            case PortKind::latency:
                descriptors[p] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
                // The latency is reported in whole frames, from zero up to the engine's largest
                // delay.
                hints[p] = {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER, 0.0f,
                            static_cast<float>(EngineMaxDelayFrames())};
                break;
            case PortKind::control:
            case PortKind::toggle:
                descriptors[p] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
                hints[p] = {LadspaHints(port), port.minimum(), port.maximum()};
                break;
            }
        }
        // Zeroing first leaves ImplementationData, deactivate, run_adding and set_run_adding_gain
        // null, which LADSPA takes as not provided.
        descriptor = {};
        descriptor.UniqueID = kLadspaUniqueId;
        descriptor.Label = kLadspaLabel;
        // Claimed because Run allocates nothing and does no I/O.
        descriptor.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
        descriptor.Name = kPluginName;
        descriptor.Maker = "The Brimwell developers";
        descriptor.Copyright = "MIT";
        descriptor.PortCount = kPortCount;
        descriptor.PortDescriptors = descriptors;
        descriptor.PortNames = names;
        descriptor.PortRangeHints = hints;
        descriptor.instantiate = instantiate;
        descriptor.connect_port = connectPort;
        descriptor.activate = activate;
        descriptor.run = run;
        descriptor.cleanup = cleanup;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    // A function-local static is constructed once, on the first call, even if several threads make
    // that call together.
    static const Tables tables;
    return index == 0 ? &tables.descriptor : nullptr;
}
