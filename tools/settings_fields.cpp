#include "tools/settings_fields.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

constexpr int kShowAtStartupWord = 16;
constexpr int kPowerOnWord = 17;

std::vector<Field> makeFields() {
    std::vector<Field> fields = {
        {"field-surround", FieldKind::Float, &SettingsRecord::surroundWidth, 0, Switch::None, "Field Surround width"},
        {"real-surround", FieldKind::Float, &SettingsRecord::surroundAmount, 0, Switch::None, "Real Surround amount"},
        {"bass", FieldKind::Float, &SettingsRecord::lowGain, 0, Switch::None, "Super BASS low gain (BASS)"},
        {"soft", FieldKind::Float, &SettingsRecord::highGain, 0, Switch::None, "Super BASS high gain (SOFT)"},
        {"rotation", FieldKind::Float, &SettingsRecord::angleDegrees, 0, Switch::None, "field rotation, degrees"},
        {"gain-left", FieldKind::Float, &SettingsRecord::gainLeft, 0, Switch::None, "output gain, left"},
        {"gain-right", FieldKind::Float, &SettingsRecord::gainRight, 0, Switch::None, "output gain, right"},
        {"limit-left", FieldKind::Float, &SettingsRecord::limitLeft, 0, Switch::None, "hard limit, left (16-bit scale)"},
        {"limit-right", FieldKind::Float, &SettingsRecord::limitRight, 0, Switch::None,
         "hard limit, right (16-bit scale)"},
        {"room-size", FieldKind::Float, &SettingsRecord::roomSize, 0, Switch::None, "reverb room size"},
        {"wet", FieldKind::Float, &SettingsRecord::wet, 0, Switch::None, "reverb wet level"},
        {"dry", FieldKind::Float, &SettingsRecord::dry, 0, Switch::None, "reverb dry level"},
        {"width", FieldKind::Float, &SettingsRecord::reverbWidth, 0, Switch::None, "reverb stereo width"},
        {"enable-super-bass", FieldKind::Word, nullptr, 0, Switch::ExactlyOne, "word 0: Super BASS on at 1"},
        {"enable-reverb", FieldKind::Word, nullptr, 1, Switch::ExactlyOne, "word 1: reverb on at 1"},
        {"enable-rotation", FieldKind::Word, nullptr, 2, Switch::ExactlyOne, "word 2: field rotation on at 1"},
        {"enable-hard-limiter", FieldKind::Word, nullptr, 3, Switch::ExactlyOne, "word 3: hard limiter on at 1"},
    };
    for (int word = 4; word <= 14; ++word)
        fields.push_back({"word" + std::to_string(word), FieldKind::Word, nullptr, word, Switch::None,
                          "word " + std::to_string(word) + ": only stored"});
    fields.push_back({"enable-fft-eq", FieldKind::Word, nullptr, 15, Switch::FftEq, "word 15: FFT equaliser on at 38"});
    fields.push_back({"show-at-startup", FieldKind::Word, nullptr, kShowAtStartupWord, Switch::NonZero,
                      "panel shown at start when not 0"});
    fields.push_back({"power-on", FieldKind::Word, nullptr, kPowerOnWord, Switch::NonZero,
                      "processing on when not 0"});
    return fields;
}

// By name; the enable words also answer to word0..word15.
const Field* findField(const std::string& name) {
    for (const Field& field : fields()) {
        if (field.name == name) return &field;
        if (field.kind == FieldKind::Word && field.word < 16 && name == "word" + std::to_string(field.word))
            return &field;
    }
    return nullptr;
}

int32_t onValueOf(const Field& field) { return field.switchKind == Switch::FftEq ? kBassBoostEnableValue : 1; }

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool parseHexBits(const std::string& text, uint32_t* bits) {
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
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    errno = 0;
    char* end = nullptr;
    float parsed = std::strtof(text.c_str(), &end);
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
        std::memcpy(value, &bits, sizeof bits);
        return true;
    }
    size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    if (digitsFrom >= text.size()) return false;
    for (size_t i = digitsFrom; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

const std::vector<Field>& fields() {
    static const std::vector<Field> all = makeFields();
    return all;
}

int32_t* wordOf(SettingsRecord& record, const Field& field) {
    if (field.word == kShowAtStartupWord) return &record.showAtStartup;
    if (field.word == kPowerOnWord) return &record.powerOn;
    return &record.enableFlags[field.word];
}

std::string formatFloat(float value) {
    char text[64] = "";
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        if (bitsOf(std::strtof(text, nullptr)) == bitsOf(value)) break;
    }
    char result[96];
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
            if (value == onValueOf(field)) return text + " (on)";
            return text + " (off; on is " + std::to_string(onValueOf(field)) + ")";
    }
    return text;
}

bool parseAssignment(const std::string& text, Assignment* assignment, std::string* error) {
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
