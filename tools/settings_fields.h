// The settings record's fields by name, their values as text and NAME=VALUE
// assignments: what brimwell-config set and brimwell-render --set both take.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace tools {

enum class FieldKind { Float, Word };
// What "on" means for a word field.
enum class Switch {
    None,        // only stored
    ExactlyOne,  // the stage runs when the word is 1
    FftEq,       // the FFT equaliser runs when the word is 38
    NonZero,     // a switch that counts as set when not 0
};

struct Field {
    std::string name;
    FieldKind kind;
    float SettingsRecord::*member;  // floats
    int word;                       // words: 0..15 enable words, 16 show-at-startup, 17 power-on
    Switch switchKind;
    std::string meaning;
};

// Every field, in file order.
const std::vector<Field>& fields();

// The word a word field names in `record`.
int32_t* wordOf(SettingsRecord& record, const Field& field);

// "0.35 (0x3eb33333)": the shortest decimal that reads back to the same
// bits, then the bits.
std::string formatFloat(float value);
// The integer, and for a switch whether it is on.
std::string formatWord(const Field& field, int32_t value);

struct Assignment {
    const Field* field = nullptr;
    float floatValue = 0.0f;
    int32_t wordValue = 0;
};

// Parses NAME=VALUE. Floats take a decimal number (rounded to the nearest
// float) or 0x and up to 8 hex digits (the exact bits); words a 32-bit
// integer, 0x bits, or on/off. On failure returns false with the reason in
// `error`, e.g. `unknown field "loudness" (brimwell-config --help lists the names)`.
bool parseAssignment(const std::string& text, Assignment* assignment, std::string* error);

void applyAssignment(const Assignment& assignment, SettingsRecord* record);

}  // namespace tools
