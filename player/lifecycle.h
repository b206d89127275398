// The player's plug-in: its one process-wide context, the lock between the
// player's playback and user-interface threads, and the module's entries.
#pragma once
#include <cstdint>

#include "platform/chain_guard.h"
#include "player/winamp_dsp.h"
#include "ui/panel_logic.h"

struct Engine;

// What the player's plug-in holds while it is loaded: the engine, the
// player's own switches and meters, the panel.
struct PlayerContext {
    Engine* engine;
    bool running;  // the engine started: blocks go through it
    PlayerState state;
    platform::WindowHandle panel;
};

// The process-wide context pointer, null while no context exists. Read and
// written only while holding contextGuard().
extern PlayerContext* dspContext;

// The lock between the playback thread and the user-interface thread.
ChainGuard& contextGuard();

int32_t BRIMWELL_CDECL pluginInit(winampDSPModule* module);
void BRIMWELL_CDECL pluginConfig(winampDSPModule* module);
void BRIMWELL_CDECL pluginQuit(winampDSPModule* module);
int32_t BRIMWELL_CDECL ModifySamples(winampDSPModule* module, int16_t* samples, int32_t frames, int32_t bitsPerSample,
                                     int32_t channels, int32_t sampleRate);
