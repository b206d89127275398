// The command line's words for the controls: NAME=VALUE assignments by port
// symbol, checked against the control table, and the status lines.
#pragma once
#include <string>
#include <vector>

#include "settings/controls.h"
#include "settings/settings_file.h"

struct ControlAssignment {
    const ControlInfo* control;
    float value;
};

// Parses "NAME=VALUE": NAME a port symbol, VALUE a number within the port's
// range (toggles also take on/off). On failure returns false and a one-line
// reason in `error`.
bool ParseAssignment(const std::string& text, ControlAssignment* out, std::string* error);

// All of them or none: false at the first bad one.
bool ParseAssignments(const std::vector<std::string>& texts, std::vector<ControlAssignment>* out,
                      std::string* error);

// "on"/"off" (also 1/0, true/false, yes/no).
bool ParseOnOff(const std::string& text, bool* on);

// A value as the command line prints it: the shortest text that reads back
// as the same float.
std::string FormatControlValue(float value);

// NAME=VALUE for every port control of `record`, one a line.
std::string ControlLines(const SettingsRecord& record);

// Whether a name is usable for a user preset file: 1 to 64 of a-z A-Z 0-9 - _.
bool ValidPresetName(const std::string& name);
