// brimwell-config: shows and edits the plug-in's settings file with the
// plug-in's own settings code.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brimwell_version.h"
#include "settings/presets.h"
#include "settings/settings_file.h"
#include "tools/settings_fields.h"
#include "tools/tool_support.h"

namespace {

enum ExitCode {
    // These are the codes the help text lists.
    kExitOk = 0,
    kExitUsage = 1,
    kExitUnreadable = 2,
    kExitWriteFailed = 3,
};

using tools::Assignment;
using tools::Field;
using tools::FieldKind;
using tools::fail;
using tools::fields;

// --- Files. ---

bool fileExists(const std::string& path) {
    struct stat status;
    // lstat counts a dangling link as existing, so it goes on to readExisting, whose stat reports
    // it unreadable instead of a new file being written.
    return lstat(path.c_str(), &status) == 0;
}

// Reads FILE; anything but a version-3 settings file is an error.
int readExisting(const std::string& path, SettingsRecord* record) {
    // Zeroed so fields a failed read never reaches are defined.
    std::memset(record, 0, sizeof *record);
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return fail(kExitUnreadable, "cannot open %s: %s", path.c_str(), std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return fail(kExitUnreadable, "%s is a directory", path.c_str());
    // Cleared so the message uses only an errno set by ReadSettingsFile, falling back to EACCES.
    errno = 0;
    int32_t result = ReadSettingsFile(path.c_str(), record);
    if (result == kReadCannotOpen)
        return fail(kExitUnreadable, "cannot open %s: %s", path.c_str(), std::strerror(errno != 0 ? errno : EACCES));
    if (result != kReadOk)
        return fail(kExitUnreadable, "%s %s; left untouched", path.c_str(), tools::describeSettingsReadResult(result));
    return kExitOk;
}

// Writes through a temporary file beside FILE, checked by reading it back,
// then renamed over FILE: a failed write never leaves FILE half-done.
int writeRecord(const std::string& requestedPath, const SettingsRecord& record) {
    // path may become the link's target below, while messages about read-only files keep the name
    // given.
    std::string path = requestedPath;
    struct stat existing;
    bool exists = stat(path.c_str(), &existing) == 0;
    if (exists) {
        // The plug-in never replaces a read-only settings file; neither do we.
        if ((existing.st_mode & S_IWUSR) == 0)
            return fail(kExitWriteFailed, "%s is read-only; left unchanged", requestedPath.c_str());
        // Edit the file a link points at, not the link.
        if (char* resolved = realpath(requestedPath.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    // The temporary file lies beside the target so the rename stays within its directory.
    std::string pattern = tools::parentDirectory(path) + "/." + tools::baseName(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = mkstemp(name.data());
    if (descriptor < 0) return fail(kExitWriteFailed, "cannot write %s: %s", path.c_str(), std::strerror(errno));
    // Closed at once because WriteSettingsFile writes by name. A new file keeps mkstemp's 0600,
    // since chmod runs only when a file existed.
    close(descriptor);
    std::string temporary = name.data();

    // Every later failure removes the temporary file and reports a write failure with FILE
    // unchanged.
    auto abandon = [&](const char* reason) {
        unlink(temporary.c_str());
        return fail(kExitWriteFailed, "cannot write %s: %s; left unchanged", path.c_str(), reason);
    };
    if (WriteSettingsFile(temporary.c_str(), &record) != kWriteOk) return abandon("writing failed");
    SettingsRecord readBack;
    std::memset(&readBack, 0, sizeof readBack);
    // The whole record is compared byte for byte, so any difference after reading back refuses the
    // rename.
    if (ReadSettingsFile(temporary.c_str(), &readBack) != kReadOk ||
        std::memcmp(&readBack, &record, sizeof record) != 0)
        return abandon("the written file does not read back");
    if (exists && chmod(temporary.c_str(), existing.st_mode & 07777) != 0) return abandon(std::strerror(errno));
    // rename puts the checked file at path in one step.
    if (rename(temporary.c_str(), path.c_str()) != 0) return abandon(std::strerror(errno));
    return kExitOk;
}

// --- Commands. ---

int showCommand(const std::string& path) {
    SettingsRecord record;
    // A read failure already printed its message; its code is passed on.
    if (int code = readExisting(path, &record); code != kExitOk) return code;
    for (const Field& field : fields()) {
        // Floats are shown through formatFloat and words through formatWord on the field's word.
        std::string value = field.kind == FieldKind::Float ? tools::formatFloat(record.*field.member)
                                                           : tools::formatWord(field, *tools::wordOf(record, field));
        std::printf("%-20s %-26s %s\n", field.name.c_str(), value.c_str(), field.meaning.c_str());
    }
    return kExitOk;
}

int setCommand(const std::string& path, const std::vector<std::string>& texts) {
    // Without assignments nothing is read or written.
    if (texts.empty()) return fail(kExitUsage, "set needs at least one NAME=VALUE (see --help)");
    // Every assignment is checked before anything is read or written.
    std::vector<Assignment> assignments;
    for (const std::string& text : texts) {
        Assignment assignment;
        std::string error;
        if (!tools::parseAssignment(text, &assignment, &error))
            return fail(kExitUsage, "%s; nothing written", error.c_str());
        assignments.push_back(assignment);
    }

    SettingsRecord record;
    if (fileExists(path)) {
        if (int code = readExisting(path, &record); code != kExitOk) return code;
    } else {
        // A missing file starts from the defaults, so set can create a file.
        record = DefaultSettingsRecord();
    }
    // Applied in command-line order, only after every assignment has parsed.
    for (const Assignment& assignment : assignments) tools::applyAssignment(assignment, &record);
    return writeRecord(path, record);
}

// Writes `record` over a settings file or where none is; anything else at
// `path` stays as it is.
int replaceWith(const std::string& path, const SettingsRecord& record) {
    if (fileExists(path)) {
        // The existing file is read only so that anything that is not a settings file is refused;
        // its contents are discarded.
        SettingsRecord existing;
        if (int code = readExisting(path, &existing); code != kExitOk) return code;
    }
    return writeRecord(path, record);
}

int presetsCommand() {
    for (int i = 0; i < presetCount(); ++i) {
        // Presets are listed in the order the table holds them.
        const Preset& preset = presets()[i];
        std::printf("%-14s %-14s %s\n", preset.name, preset.label, preset.description);
    }
    return kExitOk;
}

int presetCommand(const std::string& name, const std::string& path) {
    const Preset* preset = findPreset(name.c_str());
    // findPreset gives nullptr for an unknown or empty name, and nothing is written.
    if (preset == nullptr)
        return fail(kExitUsage, "unknown preset \"%s\" (brimwell-config presets lists them); nothing written",
                    name.c_str());
    return replaceWith(path, preset->record);
}

void printHelp() {
    std::printf(
        "Usage: brimwell-config show FILE\n"
        "       brimwell-config set FILE NAME=VALUE...\n"
        "       brimwell-config defaults FILE\n"
        "       brimwell-config presets\n"
        "       brimwell-config preset NAME FILE\n"
        "       brimwell-config --version | --help\n"
        "\n"
        "Shows or edits a Brimwell settings file (the plug-in's QELTA.cfg).\n"
        "  show      prints every field: name, value and meaning; floats also as\n"
        "            their exact bits, e.g. 0.35 (0x3eb33333)\n"
        "  set       changes the named fields; a FILE that does not exist is\n"
        "            created from the defaults first\n"
        "  defaults  writes the defaults\n"
        "  presets   lists the named presets: name, label, description\n"
        "  preset    writes the preset NAME\n"
        "A FILE that exists but is not a version-3 settings file is refused and left\n"
        "untouched; an unknown name or a bad value is refused and nothing is written.\n"
        "\n"
        "Values: floats as a decimal number or 0x and up to 8 hex digits (the exact\n"
        "bits); words as a 32-bit integer, 0x bits, or on/off (on is 1, and 38 for\n"
        "enable-fft-eq).\n"
        "\n"
        "Fields (word0..word15 also name the enable words):\n");
    for (const Field& field : fields())
        std::printf("  %-20s %-6s %s\n", field.name.c_str(), field.kind == FieldKind::Float ? "float" : "int32",
                    field.meaning.c_str());
    std::printf(
        "\n"
        "Exit codes: 0 success, 1 usage error (bad command, unknown field, bad\n"
        "value, unknown preset), 2 FILE cannot be read or is not a settings file,\n"
        "3 writing failed.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Used by fail to prefix messages.
    tools::programName = "brimwell-config";
    // argv[0] is dropped, so arguments[0] is the command.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return fail(kExitUsage, "no command (see --help)");
    const std::string& command = arguments[0];
    if (command == "-h" || command == "--help" || command == "help") {
        printHelp();
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("brimwell-config %s\n", BRIMWELL_VERSION_TEXT);
        return kExitOk;
    }
    if (command == "presets") {
        if (arguments.size() != 1) return fail(kExitUsage, "presets takes no operands");
        return presetsCommand();
    }
    if (command == "preset") {
        // FILE must be non-empty; NAME is checked by presetCommand.
        if (arguments.size() != 3 || arguments[2].empty()) return fail(kExitUsage, "preset needs NAME and FILE");
        return presetCommand(arguments[1], arguments[2]);
    }
    if (command != "show" && command != "set" && command != "defaults")
        return fail(kExitUsage, "unknown command \"%s\" (see --help)", command.c_str());
    // An empty FILE is a usage error for show, set and defaults.
    if (arguments.size() < 2 || arguments[1].empty()) return fail(kExitUsage, "%s needs FILE", command.c_str());
    const std::string& path = arguments[1];
    std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
    if (command == "set") return setCommand(path, rest);
    if (!rest.empty()) return fail(kExitUsage, "%s takes only FILE", command.c_str());
    // defaults is replaceWith with the default record, so it refuses a FILE that is not a settings
    // file.
    return command == "show" ? showCommand(path) : replaceWith(path, DefaultSettingsRecord());
}
