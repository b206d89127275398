// brimwell-render's command line: the options, their parsing and --help.
#pragma once
#include <string>
#include <vector>

#include "tools/settings_fields.h"

namespace render {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
    kExitPlugin = 4,
    kExitSomeFailed = 5,     // a library run in which some files failed
    kExitInterrupted = 130,  // a library run stopped by Ctrl-C (128 + the signal)
};

constexpr long kDefaultBlockFrames = 576;
constexpr long kMaxBlockFrames = 1048576;
// Frames times channels of one block; keeps the buffer within 64 MB.
constexpr long kMaxBlockSamples = 1L << 24;
// The name that stands for standard input as INPUT and standard output as OUTPUT.
constexpr char kStandardStream[] = "-";

struct Options {
    long blockFrames = kDefaultBlockFrames;
    std::string settingsFile;
    std::string preset;  // --preset NAME
    std::string pluginPath;
    std::vector<tools::Assignment> assignments;  // --set, in order
    std::string type;                            // --type, lower case
    bool flush = false;
    bool align = false;
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string input;
    std::string output;
    // A library run: INPUT... --output-dir DIR.
    std::string outputDirectory;
    std::vector<std::string> inputs;
    int jobs = 0;  // 0: one a processor
    bool force = false;
};

// Parses the command line; on a usage error prints it and returns false.
bool parseOptions(int argc, char** argv, Options* options);

extern const char kHelp[];

}  // namespace render
