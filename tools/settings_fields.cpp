/*
 * Builds the table of named settings fields from the controls table and turns NAME=VALUE text into
 * changes to a SettingsRecord. fields() builds the table once: parameter floats sorted by their
 * offset in the record, then one word field for each index up to the power-on word, named after
 * its toggle or as "wordN". parseAssignment looks up the name and parses the value according to
 * the field's kind, and applyAssignment writes it through the member pointer or wordOf.
 * formatFloat and formatWord turn values back into text for display.
 */
#include "tools/settings_fields.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/controls.h"

namespace tools {

namespace {

// What "on" means for a word that a control of the table stores.
Switch switchOf(const ControlInfo& toggle) {
    // Words 16 and up count as on when not zero; below that, a toggle whose on value is 1 needs
    // exactly 1, and any other toggle is the FFT equaliser kind.
    if (toggle.word >= 16) return Switch::NonZero;
    return toggle.onValue == 1 ? Switch::ExactlyOne : Switch::FftEq;
}

// Where a float lies in the record, for putting the fields in file order.
ptrdiff_t placeOf(float SettingsRecord::*member) {
    // One default record serves as the base; the offset is the member's address minus the record's
    // address.
    static const SettingsRecord record{};
    return reinterpret_cast<const char*>(&(record.*member)) - reinterpret_cast<const char*>(&record);
}

std::vector<Field> makeFields() {
    std::vector<Field> fields;
    for (const ControlInfo& control : kControls)
        if (control.kind == ControlKind::parameter)
            fields.push_back({control.fieldName, FieldKind::Float, control.stored, 0, Switch::None, control.meaning});
    // The stable sort keeps table order for parameters at the same offset.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return placeOf(a.member) < placeOf(b.member); });
    // Indices run from 0 through kPowerOnWord inclusive, so each index gets exactly one field.
    for (int word = 0; word <= kPowerOnWord; ++word) {
        const ControlInfo* toggle = nullptr;
        for (const ControlInfo& control : kControls)
            if (control.kind == ControlKind::toggle && control.word == word) toggle = &control;
        if (toggle != nullptr)
            fields.push_back({toggle->fieldName, FieldKind::Word, nullptr, word, switchOf(*toggle), toggle->meaning});
        else
            fields.push_back({"word" + std::to_string(word), FieldKind::Word, nullptr, word, Switch::None,
                              "word " + std::to_string(word) + ": only stored"});
    }
    return fields;
}

// By name; the enable words also answer to word0..word15.
const Field* findField(const std::string& name) {
    for (const Field& field : fields()) {
        if (field.name == name) return &field;
        // "word3" finds word 3's field even when that field is named after its toggle; words 16
        // and up answer only to their own names.
        if (field.kind == FieldKind::Word && field.word < 16 && name == "word" + std::to_string(field.word))
            return &field;
    }
    return nullptr;
}

// For FftEq fields, on is kFftEqualiserEnableValue; for every other field it is 1.
int32_t onValueOf(const Field& field) { return field.switchKind == Switch::FftEq ? kFftEqualiserEnableValue : 1; }

uint32_t bitsOf(float value) {
    uint32_t bits;
    // memcpy reads the float's bit pattern without breaking the type-aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool parseHexBits(const std::string& text, uint32_t* bits) {
    // "0x" plus 1 to 8 digits gives a length of 3 to 10, e.g. "0x3f800000" is 10 characters; "0x"
    // alone fails.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    uint32_t value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        // With at most eight digits the value cannot overflow 32 bits.
        value = value * 16 + digit;
    }
    *bits = value;
    return true;
}

bool isHexPrefixed(const std::string& text) { return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// A decimal number (rounded to the nearest float) or 0x and up to eight hex
// digits, taken as the exact bit pattern.
bool parseFloatValue(const std::string& text, float* value) {
    if (isHexPrefixed(text)) {
        uint32_t bits;
        if (!parseHexBits(text, &bits)) return false;
        *value = floatOf(bits);
        return true;
    }
    // Refusing leading white space and checking each character below keeps out forms such as
    // "inf", "nan" and hex floats that strtof would otherwise accept.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    errno = 0;
    char* end = nullptr;
    float parsed = std::strtof(text.c_str(), &end);
    // The whole text must be consumed, and overflow is refused, e.g. "1e39" gives infinity and
    // fails.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// A decimal 32-bit integer, 0x and up to eight hex digits, or on/off.
bool parseWordValue(const Field& field, const std::string& text, int32_t* value) {
    if (text == "on") {
        *value = onValueOf(field);
        return true;
    }
    if (text == "off") {
        *value = 0;
        return true;
    }
    if (isHexPrefixed(text)) {
        uint32_t bits;
        if (!parseHexBits(text, &bits)) return false;
        // The bits are copied as they are, so "0xffffffff" stores -1.
        std::memcpy(value, &bits, sizeof bits);
        return true;
    }
    // An optional leading minus and then at least one digit; "+5" and "-" both fail.
    size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    if (digitsFrom >= text.size()) return false;
    for (size_t i = digitsFrom; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // errno reports overflow in strtoll, and the range test keeps the value to 32 bits, e.g.
    // 2147483648 fails.
    if (errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

const std::vector<Field>& fields() {
    // The table is built on the first call and kept, so Field pointers held by Assignments stay
    // valid.
    static const std::vector<Field> all = makeFields();
    return all;
}

int32_t* wordOf(SettingsRecord& record, const Field& field) {
    // The show-at-startup and power-on indices map to their own members; any other index selects
    // an entry of enableFlags directly.
    if (field.word == kShowAtStartupWord) return &record.showAtStartup;
    if (field.word == kPowerOnWord) return &record.powerOn;
    return &record.enableFlags[field.word];
}

std::string formatFloat(float value) {
    char text[64] = "";
    // Tries 1 to 9 significant digits and keeps the first that reads back to the same bits, e.g.
    // 0.35f gives "0.3" (different bits) and then "0.35" (same bits).
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        if (bitsOf(std::strtof(text, nullptr)) == bitsOf(value)) break;
    }
    char result[96];
    // The bit pattern follows as eight hex digits.
    std::snprintf(result, sizeof result, "%s (0x%08x)", text, bitsOf(value));
    return result;
}

std::string formatWord(const Field& field, int32_t value) {
    std::string text = std::to_string(value);
    switch (field.switchKind) {
        case Switch::None: return text;
        case Switch::NonZero: return text + (value != 0 ? " (on)" : " (off)");
        case Switch::ExactlyOne:
        case Switch::FftEq:
            // These kinds report off for any value but the exact on value, e.g. "2 (off; on is
            // 1)".
            if (value == onValueOf(field)) return text + " (on)";
            return text + " (off; on is " + std::to_string(onValueOf(field)) + ")";
    }
    return text;
}

bool parseAssignment(const std::string& text, Assignment* assignment, std::string* error) {
    // The text is split at the first '=', so everything after it, including any further '=', is
    // the value.
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "\"" + text + "\" is not NAME=VALUE";
        return false;
    }
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    const Field* field = findField(name);
    if (field == nullptr) {
        *error = "unknown field \"" + name + "\" (brimwell-config --help lists the names)";
        return false;
    }
    *assignment = Assignment{};
    assignment->field = field;
    bool parsed = field->kind == FieldKind::Float ? parseFloatValue(value, &assignment->floatValue)
                                                  : parseWordValue(*field, value, &assignment->wordValue);
    if (!parsed) {
        *error = "bad value \"" + value + "\" for " + name + ": " +
                 (field->kind == FieldKind::Float
                      ? "want a finite decimal number or 0x and up to 8 hex digits (the float's bits)"
                      : "want a 32-bit integer, 0x and up to 8 hex digits, on or off");
        return false;
    }
    return true;
}

void applyAssignment(const Assignment& assignment, SettingsRecord* record) {
    if (assignment.field->kind == FieldKind::Float)
        record->*assignment.field->member = assignment.floatValue;
    else
        *wordOf(*record, *assignment.field) = assignment.wordValue;
}

}  // namespace tools
