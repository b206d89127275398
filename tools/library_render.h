// brimwell-render INPUT... --output-dir DIR: whole folders of audio files,
// several at once, each file rendered exactly as a single-file run would.
#pragma once
#include "tools/render_job.h"
#include "tools/render_options.h"

namespace render {

// Checks every operand, renders what needs it and prints the summary line.
// Returns 0, kExitSomeFailed, an operand's exit code (nothing rendered) or
// 128 + the signal that stopped it.
int renderLibrary(const Options& options, const PluginChoice& plugin);

}  // namespace render
