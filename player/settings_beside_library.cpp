#include "player/settings_beside_library.h"

#include <cstring>

#include "engine/engine.h"

bool SettingsPath(platform::ModuleHandle module, char* destination, size_t size) {
    if (destination == nullptr || size == 0) return false;
    destination[0] = '\0';
    char libraryPath[kSettingsPathCapacity] = {0};
    if (!platform::moduleFilePath(module, libraryPath, sizeof libraryPath)) return false;
    char* cut = std::strrchr(libraryPath, '\\');
#if !defined(_WIN32)
    if (char* slash = std::strrchr(libraryPath, '/'); slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
#endif
    size_t directoryLength = cut ? static_cast<size_t>(cut - libraryPath) + 1 : 0;
    size_t nameLength = sizeof kSettingsFileName - 1;
    // Never a truncated path: one that does not fit means no settings file.
    if (directoryLength + nameLength + 1 > size || directoryLength + nameLength + 1 > kSettingsPathCapacity) return false;
    std::memcpy(destination, libraryPath, directoryLength);
    std::memcpy(destination + directoryLength, kSettingsFileName, nameLength + 1);
    return true;
}

void LoadSettings(const char* path, DspArray* context) {
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    int32_t result = path != nullptr ? ReadSettingsFile(path, &record) : kReadCannotOpen;
    ApplySettings(result, record, context);
}

void SaveSettings(platform::ModuleHandle module, DspArray* context) {
    if (context == nullptr) return;
    char path[kSettingsPathCapacity];
    if (!SettingsPath(module, path, sizeof path)) return;
    SettingsRecord record = GatherSettings(context);
    WriteSettingsFile(path, &record);
}
