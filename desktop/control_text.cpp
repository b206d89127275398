/*
 * Turns command-line text into checked control assignments, and control values back into text.
 * ParseAssignments runs ParseAssignment on each word in turn; that splits the word at the first
 * '=', looks the name up in the control table, accepts on/off words for toggles and otherwise
 * needs a finite number inside the control's range, which SanitiseControlValue then adjusts.
 * FormatControlValue gives the shortest text that reads back as the same float; both the range
 * errors and ControlLines' status lines use it. ValidPresetName limits preset file names to
 * letters, digits, '-' and '_'.
 */
#include "desktop/control_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

bool ParseOnOff(const std::string& text, bool* on) {
    if (text == "on" || text == "1" || text == "true" || text == "yes") {
        *on = true;
        return true;
    }
    if (text == "off" || text == "0" || text == "false" || text == "no") {
        *on = false;
        return true;
    }
    return false;
}

bool ParseAssignment(const std::string& text, ControlAssignment* out, std::string* error) {
    // The split is at the first '=', so "gain=1=2" gives the value "1=2", which then fails as a
    // number.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "expected NAME=VALUE, not \"" + text + "\"";
        return false;
    }
    const std::string name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    const ControlInfo* control = findControl(name.c_str());
    // A control without a symbol cannot be set by name, even when findControl returns it.
    if (control == nullptr || control->symbol == nullptr) {
        *error = "unknown control \"" + name + "\" (see --help)";
        return false;
    }
    bool on = false;
    // On a toggle the on/off words are tried first; a toggle given a plain number such as "0.5"
    // falls through to the numeric path and its range check.
    if (control->kind == ControlKind::toggle && ParseOnOff(value, &on)) {
        *out = {control, on ? 1.0f : 0.0f};
        return true;
    }
    char* end = nullptr;
    // errno is cleared so that the ERANGE test below only sees what this strtod call sets.
    errno = 0;
    // An empty value becomes NAN without calling strtod. The test below rejects trailing text
    // ("3dB" stops at 'd'), overflow, and the "inf" and "nan" spellings that strtod would accept.
    const double number = value.empty() ? NAN : std::strtod(value.c_str(), &end);
    if (value.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(number)) {
        *error = name + ": \"" + value + "\" is not a number";
        return false;
    }
    // The range is checked on the double before it is narrowed to float.
    if (number < control->minimum || number > control->maximum) {
        *error = name + ": " + value + " is outside " + FormatControlValue(control->minimum) + ".." +
                 FormatControlValue(control->maximum);
        return false;
    }
    *out = {control, SanitiseControlValue(*control, static_cast<float>(number))};
    return true;
}

bool ParseAssignments(const std::vector<std::string>& texts, std::vector<ControlAssignment>* out,
                      std::string* error) {
    // On a false return, `out` may already hold the assignments parsed before the bad one, so
    // callers should use it only after true.
    out->clear();
    if (texts.empty()) {
        *error = "--set needs at least one NAME=VALUE";
        return false;
    }
    for (const std::string& text : texts) {
        ControlAssignment assignment{};
        if (!ParseAssignment(text, &assignment, error)) return false;
        out->push_back(assignment);
    }
    return true;
}

std::string FormatControlValue(float value) {
    char text[32];
    // Tries 1 to 9 significant digits, and 9 are always enough for a float to read back the same.
    // For 0.1f, "%.1g" gives "0.1", which reads back equal, so the loop stops at one digit; 1.25f
    // needs three.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

std::string ControlLines(const SettingsRecord& record) {
    std::string lines;
    for (const ControlInfo& control : kControls) {
        if (control.symbol == nullptr) continue;
        lines += control.symbol;
        lines += '=';
        lines += FormatControlValue(ControlValueIn(control, record));
        lines += '\n';
    }
    return lines;
}

bool ValidPresetName(const std::string& name) {
    // A name longer than 64 characters is refused before its characters are checked.
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}
