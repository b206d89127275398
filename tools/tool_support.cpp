/*
 * Provides the shared error-line printer, path helpers and the wording of settings read results.
 * fail builds the whole line, with the program name and this thread's context in front, writes it
 * to stderr in one fputs and returns the code it was given, so callers can write return fail(...).
 */
#include "tools/tool_support.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "settings/settings_file.h"

namespace tools {

const char* programName = "brimwell";

// Each thread has its own context, so a worker can set it without changing the lines of other
// threads.
thread_local std::string failContext;

int fail(int code, const char* format, ...) {
    std::string line = std::string(programName) + ": ";
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The copy is needed because the measuring vsnprintf call uses up the first argument list.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // If the length is zero or negative, only the program name and the newline are printed.
    if (length > 0) {
        std::vector<char> message(static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, again);
        // The context in front, unless the message already starts with it.
        if (!failContext.empty() && std::string(message.data()).rfind(failContext, 0) != 0)
            line += failContext + ": ";
        line.append(message.data(), static_cast<size_t>(length));
    }
    va_end(again);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return code;
}

std::string parentDirectory(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // For example, "a/b.cfg" gives "a".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* describeSettingsReadResult(int32_t result) {
    switch (result) {
        case kReadOk: return "is a valid settings file";
        case kReadCannotOpen: return "cannot be opened";
        case kReadNewerVersion: return "has a version above 3, which the plug-in ignores";
        case kReadOlderVersion: return "has a version below 3, which the plug-in ignores";
        case kReadBadMagic: return "is not a settings file (wrong magic number or too short)";
        case kReadPayloadTooLarge: return "is not a settings file (payload size above 124 bytes)";
        // Used for any result not listed above.
        default: return "gave an unknown read result";
    }
}

}  // namespace tools
