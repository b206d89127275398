// The chain inside the player's plug-in, for tests that look at its units.
#pragma once

#include "engine/engine_access.h"
#include "player/lifecycle.h"

inline DspArray& playerChain() { return *EngineChain(dspContext->engine); }
