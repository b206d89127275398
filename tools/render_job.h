// One file through the plug-in: the render shared by the single-file run and
// every job of a library run.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tools/render_options.h"
#include "tools/settings_fields.h"

namespace render {

// Which library a render loads and with which settings.
struct PluginChoice {
    std::string path;  // the library to load, or to copy
    // Load a private copy whose settings file holds `settingsFile` (empty:
    // `startingRecord`) with `assignments` applied; otherwise load `path`
    // itself, which reads and rewrites the QELTA.cfg beside it as in the player.
    bool privateCopy = false;
    std::string settingsFile;
    SettingsRecord startingRecord = DefaultSettingsRecord();
    std::vector<tools::Assignment> assignments;
};

// What a library run adds to a file's render.
struct JobHooks {
    std::atomic<long long>* framesDone = nullptr;  // input frames rendered, added to as they go
    // Fail a file that yields fewer frames than its header declares (libsndfile
    // reads a truncated WAV, AIFF or Ogg short without an error).
    bool checkLength = false;
};

// Renders `input` (ignored with --demo; "-" is standard input) to `output`.
// Without hooks it draws the file's progress bar and prints its summary
// line; with them it stays quiet, and stops with kExitInterrupted when an
// interruption was asked for. Errors are reported and returned as exit codes.
int renderOne(const Options& options, const std::string& input, const std::string& output,
              const PluginChoice& plugin, const JobHooks* hooks);

}  // namespace render
