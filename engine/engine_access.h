// The context behind an engine handle, for the engine's own code, its tests
// and benchmarks that look at single units. Adapters never include it.
#pragma once

#include "engine/context.h"

struct Engine;

DspArray* EngineChain(Engine* engine);
