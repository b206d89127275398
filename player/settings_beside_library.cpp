/*
 * Builds the settings path beside the plug-in library and moves a SettingsRecord between that
 * file, the engine and the player's two switches. SettingsPath is shared by loading and saving, so
 * both use the same file. LoadSettings takes the switches from defaults whenever the read does not
 * succeed. SaveSettings combines the engine's gathered values with the switches through
 * PlayerSettings.
 */
#include "player/settings_beside_library.h"

#include <cstring>

#include "engine/engine.h"
#include "player/lifecycle.h"

bool SettingsPath(platform::ModuleHandle module, char* destination, size_t size) {
    if (destination == nullptr || size == 0) return false;
    destination[0] = '\0';
    char libraryPath[kSettingsPathCapacity] = {0};
    if (!platform::moduleFilePath(module, libraryPath, sizeof libraryPath)) return false;
    // The directory ends at the last backslash; off Windows a later forward slash wins, so for
    // "a\b/lib.so" the cut falls after the slash.
    char* cut = std::strrchr(libraryPath, '\\');
#if !defined(_WIN32)
    if (char* slash = std::strrchr(libraryPath, '/'); slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
#endif
    // With no separator at all the directory part is empty, and the result is the bare settings
    // file name.
    size_t directoryLength = cut ? static_cast<size_t>(cut - libraryPath) + 1 : 0;
    size_t nameLength = sizeof kSettingsFileName - 1;
    // Never a truncated path: one that does not fit means no settings file.
    if (directoryLength + nameLength + 1 > size || directoryLength + nameLength + 1 > kSettingsPathCapacity) return false;
    std::memcpy(destination, libraryPath, directoryLength);
    // Copies nameLength + 1 bytes so the terminator comes along.
    std::memcpy(destination + directoryLength, kSettingsFileName, nameLength + 1);
    return true;
}

void LoadSettings(const char* path, PlayerContext& context) {
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    const int32_t result = path != nullptr ? ReadSettingsFile(path, &record) : kReadCannotOpen;
    EngineApplySettings(context.engine, result, record);
    EngineFinishDesigns(context.engine);
    // Only a successful read supplies the switches; any other result, including a null path, takes
    // them from the default record.
    const SettingsRecord& switches = result == kReadOk ? record : DefaultSettingsRecord();
    context.state.powerOn = switches.powerOn;
    context.state.showAtStartup = switches.showAtStartup;
}

SettingsRecord PlayerSettings(const PlayerContext& context) {
    SettingsRecord record = EngineGatherSettings(context.engine);
    record.powerOn = context.state.powerOn;
    record.showAtStartup = context.state.showAtStartup;
    return record;
}

void SaveSettings(platform::ModuleHandle module, const PlayerContext& context) {
    char path[kSettingsPathCapacity];
    if (!SettingsPath(module, path, sizeof path)) return;
    SettingsRecord record = PlayerSettings(context);
    WriteSettingsFile(path, &record);
}
