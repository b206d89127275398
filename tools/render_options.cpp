/*
 * Holds the help text and turns the command line into Options. parseOptions walks the arguments
 * once: an argument not starting with '-', a lone "-", or anything after "--" is an operand; long
 * options take "--name=value", -j and -o take an attached value, and the rest take the next
 * argument. Values are checked as they are read, each failure reported through fail with
 * kExitUsage and returned as false. After the loop the operands and option combinations are
 * checked against the run asked for: a library run with --output-dir, a single INPUT and OUTPUT,
 * or --demo with OUTPUT.
 */
#include "tools/render_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "tools/audio_files.h"
#include "tools/tool_support.h"

namespace render {

using tools::fail;

// The installed plug-in directory is joined into this text at compile time by string-literal
// concatenation, so BRIMWELL_INSTALLED_PLUGIN_DIR must expand to a string literal.
const char kHelp[] =
    "Usage: brimwell-render [options] INPUT OUTPUT\n"
    "       brimwell-render [options] --demo OUTPUT\n"
    "       brimwell-render [options] INPUT... -o DIR\n"
    "An INPUT of - reads standard input, an OUTPUT of - writes standard output\n"
    "(name its format with --type).\n"
    "\n"
    "Runs INPUT through the Brimwell plug-in exactly as the player does (header,\n"
    "module 0, init, the sample entry on consecutive blocks, quit) and writes the\n"
    "frames it returns to OUTPUT. Any format libsndfile reads is accepted; the\n"
    "output format follows OUTPUT's extension (.wav, .flac, .aiff, .ogg, .caf, ...),\n"
    "as 16-bit PCM where the format has it. The plug-in receives 16-bit samples\n"
    "with the file's channel count and sample rate (it processes stereo only).\n"
    "The input's tags (title, artist, album, ...) go to the output wherever its\n"
    "format holds them.\n"
    "\n"
    "With --output-dir, each INPUT is a file or a folder (walked recursively; files\n"
    "libsndfile cannot read are skipped) and every file is rendered into DIR under\n"
    "its path inside the folder (a file INPUT under its base name), in the same\n"
    "container unless --type is given, several at once.\n"
    "\n"
    "Options:\n"
    "  --block FRAMES   frames per call of the sample entry (default 576, at most\n"
    "                   1048576); the last block may be shorter\n"
    "  --settings FILE  render with FILE as the plug-in's settings file; FILE is\n"
    "                   left unchanged\n"
    "  --preset NAME    render with a preset: the user's presets/NAME.cfg in the\n"
    "                   settings folder (see below), else the built-in one of\n"
    "                   that name (brimwell-config presets lists them)\n"
    "  --set NAME=VALUE render with this settings field changed (repeatable;\n"
    "                   the names and values of brimwell-config set), on top of\n"
    "                   --settings, --preset or else the settings used otherwise;\n"
    "                   no file of yours is written\n"
    "  -t, --type TYPE  the output format by extension name (wav, flac, ogg, ...),\n"
    "                   whatever OUTPUT is called; needed for standard output\n"
    "  -o, --output-dir DIR\n"
    "                   render every INPUT into DIR (created when missing)\n"
    "  -j, --jobs N     with --output-dir: render N files at once (default: one\n"
    "                   per processor); the output does not depend on N\n"
    "  --force          with --output-dir: render also where the output exists\n"
    "                   and is newer than its input (otherwise skipped)\n"
    "  --align          remove the chain's delay: drop it at the start and flush\n"
    "                   it at the end, so the output lines up with the input\n"
    "                   frame for frame and has its length (implies --flush)\n"
    "  --plugin PATH    the plug-in library to load (default: dsp_brimwell.so in\n"
    "                   the directory above this program's own, else, as\n"
    "                   installed, in " BRIMWELL_INSTALLED_PLUGIN_DIR " from this program's)\n"
    "  --flush          after the input, feed silence until the output is as long\n"
    "                   as the input, then cut it to that length (otherwise the\n"
    "                   limiter's and equaliser's delays swallow the end)\n"
    "  --demo           use a built-in 8-second test signal instead of INPUT\n"
    "  --version        print the version and exit\n"
    "  -h, --help       show this text\n"
    "\n"
    "Settings without --settings or --preset: run from the build tree, the\n"
    "QELTA.cfg beside the plug-in, read and rewritten at quit as in the player;\n"
    "installed, the user's $XDG_CONFIG_HOME/brimwell/QELTA.cfg (else\n"
    "~/.config/brimwell/QELTA.cfg) when it exists, else the defaults, through a\n"
    "private copy: nothing is written. A user's file that is not a settings\n"
    "file means the defaults, with a warning.\n"
    "\n"
    "A progress bar is drawn on stderr when it is a terminal; a summary line goes\n"
    "to stdout (to stderr when the audio goes to stdout), and says when the\n"
    "plug-in passed the audio through unprocessed. OUTPUT is written to a\n"
    "temporary file beside it and renamed into place only when complete;\n"
    "standard output gets the finished file.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage error (unknown option, bad --block, --jobs, --set or --type\n"
    "     value, unknown --preset, wrong operands, standard output without --type)\n"
    "  2  input error (INPUT, the --settings file or the settings folder cannot\n"
    "     be read or used)\n"
    "  3  output error (unknown output format, OUTPUT cannot be written,\n"
    "     --output-dir is not a directory)\n"
    "  4  plug-in error (the library does not load, lacks the entry, its init\n"
    "     fails, or it returns an impossible frame count)\n"
    "  5  with --output-dir: some files failed (each reported on stderr); the\n"
    "     others were rendered\n"
    "  130  with --output-dir: stopped by Ctrl-C; no partial output is left\n";

namespace {

// A whole decimal number from `low` to `high`, digits only.
bool parseWholeNumber(const std::string& text, long long low, long long high, long long* value) {
    // A leading digit is required because strtoll alone would accept leading spaces and a sign, so
    // " 4", "+4" and "-4" are all rejected here.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // errno is cleared so that ERANGE can only come from this call; an out-of-range number such as
    // twenty nines yields ERANGE and is rejected.
    errno = 0;
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the terminator, so "4x" fails; low and high are both inclusive.
    // *value is written even when false is returned.
    return errno == 0 && *end == '\0' && *value >= low && *value <= high;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* options) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // An argument shorter than two characters is "-" (the standard stream) or empty, and both
        // are operands.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasInlineValue = false;
        // Only long options split at '=', and at the first one: "--set=gain=3" gives the name
        // "--set" and the value "gain=3".
        if (size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasInlineValue = true;
        } else if ((argument.rfind("-j", 0) == 0 || argument.rfind("-o", 0) == 0) && argument.size() > 2) {
            // -j4, -oDIR: a short option with its value attached.
            name = argument.substr(0, 2);
            value = argument.substr(2);
            hasInlineValue = true;
        }
        // Without an inline value the next argument is consumed as the value whatever it looks
        // like, so "-o --force" takes "--force" as the directory.
        auto takeValue = [&](std::string* destination) {
            if (hasInlineValue) {
                *destination = value;
                return true;
            }
            if (i + 1 >= argc) {
                fail(kExitUsage, "%s needs a value (see --help)", name.c_str());
                return false;
            }
            *destination = argv[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            options->help = true;
        } else if (name == "--version" && !hasInlineValue) {
            options->version = true;
        } else if (name == "--flush" && !hasInlineValue) {
            options->flush = true;
        } else if (name == "--align" && !hasInlineValue) {
            options->align = true;
        } else if (name == "--set") {
            std::string text, error;
            if (!takeValue(&text)) return false;
            tools::Assignment assignment;
            if (!tools::parseAssignment(text, &assignment, &error)) {
                fail(kExitUsage, "--set: %s", error.c_str());
                return false;
            }
            options->assignments.push_back(assignment);
        } else if (name == "-t" || name == "--type") {
            if (!takeValue(&options->type)) return false;
            // Lowercased before the lookup, so "WAV" and "wav" name the same format; a lookup
            // result of 0 means no known format.
            for (char& c : options->type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (majorFormatFor(options->type) == 0) {
                fail(kExitUsage, "unknown output type \"%s\": use wav, flac, aiff, ogg or another extension",
                     options->type.c_str());
                return false;
            }
        } else if (name == "--demo" && !hasInlineValue) {
            options->demo = true;
        } else if (name == "--block") {
            std::string text;
            if (!takeValue(&text)) return false;
            long long frames = 0;
            // Accepts 1 to kMaxBlockFrames inclusive; the frames-times-channels limit is checked
            // only once the input's channel count is known.
            if (parseWholeNumber(text, 1, kMaxBlockFrames, &frames)) {
                options->blockFrames = static_cast<long>(frames);
            } else {
                fail(kExitUsage, "--block wants a whole number of frames from 1 to %ld, not \"%s\"", kMaxBlockFrames,
                     text.c_str());
                return false;
            }
        } else if (name == "--settings") {
            if (!takeValue(&options->settingsFile)) return false;
            // An empty value can arrive as "--settings=" or as an empty next argument.
            if (options->settingsFile.empty()) {
                fail(kExitUsage, "--settings needs a file name");
                return false;
            }
        } else if (name == "-o" || name == "--output-dir") {
            if (!takeValue(&options->outputDirectory)) return false;
            if (options->outputDirectory.empty()) {
                fail(kExitUsage, "--output-dir needs a directory name");
                return false;
            }
        } else if (name == "-j" || name == "--jobs") {
            std::string text;
            if (!takeValue(&text)) return false;
            long long jobs = 0;
            // Only 1 to 1024 are accepted, so a nonzero jobs count afterwards means -j was given.
            if (parseWholeNumber(text, 1, 1024, &jobs)) {
                options->jobs = static_cast<int>(jobs);
            } else {
                fail(kExitUsage, "--jobs wants a whole number from 1 to 1024, not \"%s\"", text.c_str());
                return false;
            }
        } else if (name == "--force" && !hasInlineValue) {
            options->force = true;
        } else if (name == "--preset") {
            if (!takeValue(&options->preset)) return false;
            if (options->preset.empty()) {
                fail(kExitUsage, "--preset needs a name (brimwell-config presets lists them)");
                return false;
            }
        } else if (name == "--plugin") {
            if (!takeValue(&options->pluginPath)) return false;
            if (options->pluginPath.empty()) {
                fail(kExitUsage, "--plugin needs a file name");
                return false;
            }
        } else {
            fail(kExitUsage, "unknown option \"%s\" (see --help)", argument.c_str());
            return false;
        }
    }
    // Help and version skip every later check, so "--help" with wrong operands still succeeds.
    if (options->help || options->version) return true;
    // Only one starting point for the settings is allowed; --set assignments still apply on top of
    // either.
    if (!options->preset.empty() && !options->settingsFile.empty()) {
        fail(kExitUsage, "--preset and --settings both name the settings to start from: give one");
        return false;
    }
    // An output directory makes this a library run: every operand is an INPUT and none is an
    // OUTPUT.
    if (!options->outputDirectory.empty()) {
        if (options->demo) {
            fail(kExitUsage, "--demo renders one file: give OUTPUT, not --output-dir");
            return false;
        }
        if (operands.empty()) {
            fail(kExitUsage, "expected at least one INPUT before --output-dir (see --help)");
            return false;
        }
        for (const std::string& operand : operands)
            if (operand == kStandardStream) {
                fail(kExitUsage, "standard input cannot be part of a library run: name files or folders");
                return false;
            }
        options->inputs = operands;
        return true;
    }
    // These two options only affect a library run, so a single-file run rejects them rather than
    // ignoring them.
    if (options->jobs != 0 || options->force) {
        fail(kExitUsage, "--jobs and --force belong to a library run with --output-dir (see --help)");
        return false;
    }
    // With --demo the only operand is OUTPUT; otherwise there must be exactly INPUT and OUTPUT.
    size_t wanted = options->demo ? 1 : 2;
    if (operands.size() != wanted) {
        if (options->demo)
            fail(kExitUsage, "--demo takes only OUTPUT (see --help)");
        else
            fail(kExitUsage, "expected INPUT and OUTPUT (see --help)");
        return false;
    }
    if (!options->demo) options->input = operands[0];
    // back() is OUTPUT in both shapes: the second operand normally, the only one with --demo.
    options->output = operands.back();
    // A lone "-" has no extension to infer a format from, so standard output is refused without
    // --type.
    if (options->output == kStandardStream && options->type.empty()) {
        fail(kExitUsage, "standard output needs --type (e.g. -t wav): there is no extension to name the format");
        return false;
    }
    return true;
}

}  // namespace render
