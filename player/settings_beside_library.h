// The player's settings file, QELTA.cfg beside the plug-in library: where it
// is, reading it into a context at start-up and writing it at shut-down.
#pragma once
#include <cstddef>

#include "platform/platform.h"
#include "settings/settings_file.h"

struct PlayerContext;

// The settings path beside the library named by `module`. Returns false (and
// an empty destination) when the library path cannot be had or the result
// would not fit `size` bytes.
bool SettingsPath(platform::ModuleHandle module, char* destination, size_t size);

// Reads `path` (null: no file) into the context's engine and switches, or
// applies the defaults; the caller holds the guard if the engine runs.
void LoadSettings(const char* path, PlayerContext& context);

// The record saving writes: the engine's values and the player's switches.
SettingsRecord PlayerSettings(const PlayerContext& context);

// Writes the context's settings to the file beside the library; nothing when
// that path cannot be had.
void SaveSettings(platform::ModuleHandle module, const PlayerContext& context);
