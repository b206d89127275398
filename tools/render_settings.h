// Which plug-in library and settings a render uses: --plugin or the default
// places, --settings, --preset (built in, or the user's own), --set, and
// for an installed renderer the user's settings file.
#pragma once
#include <string>

#include "tools/render_job.h"
#include "tools/render_options.h"

namespace render {

// The user's settings folder: $XDG_CONFIG_HOME/brimwell, else
// ~/.config/brimwell; empty when neither is known.
std::string userSettingsDirectory();

// Fills `choice` for this run, checking what it names; returns an exit code
// (nothing is rendered or written on a failure).
//   --preset NAME: the user's presets/NAME.cfg, else the built-in preset;
//   --settings FILE: FILE;
//   installed (the plug-in found in the installed layout): the user's
//     QELTA.cfg, else the defaults; never the file beside the plug-in;
//   otherwise: the QELTA.cfg beside the plug-in, as the player reads it.
// --set applies on top of any of them. Everything but the last case, and
// every job of a library run, renders with a private copy of the plug-in.
int choosePlugin(const Options& options, PluginChoice* choice);

}  // namespace render
