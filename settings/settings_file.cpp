/*
 * Serialises a settings record to a fixed little-endian layout and reads it back. A header of
 * magic, version and payload size is followed by thirteen floats, sixteen enable words, then the
 * show-at-startup and power-on words. Reading overlays whatever payload bytes a file holds on the
 * encoding of the caller's record, so a short file leaves the rest of that record unchanged.
 * Writing encodes the whole file into a per-process temporary beside the target, flushes it, then
 * replaces the target with it.
 */
#include "settings/settings_file.h"

#include <array>
#include <cstring>

#include "platform/platform.h"

namespace {

// Thirteen 4-byte floats fill payload bytes 0 to 51. The sixteen enable words start at 52 and end
// at 115, followed by show-at-startup at 116 and power-on at 120.
constexpr size_t kFloatCount = 13;
constexpr size_t kEnableOffset = 52;
constexpr size_t kShowAtStartupOffset = 116;
constexpr size_t kPowerOnOffset = 120;
constexpr char kTemporarySuffix[] = ".tmp";
// Room for any path the system accepts, plus a process number and the suffix.
constexpr size_t kTemporaryPathCapacity = 4096 + 24 + sizeof kTemporarySuffix;

// Assembles the value from four bytes, least significant first, whatever the host's byte order:
// bytes 01 00 00 00 give 1.
uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// memcpy reinterprets the bits as signed without a conversion: FF FF FF FF gives -1.
int32_t getI32(const uint8_t* p) {
    uint32_t bits = getU32(p);
    int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void putI32(uint8_t* p, int32_t value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(p, bits);
}

// The float's bit pattern is stored as it is, so NaNs and -0 round-trip exactly.
void putFloat(uint8_t* p, const float* value) {
    uint32_t bits;
    std::memcpy(&bits, value, sizeof bits);
    putU32(p, bits);
}

void getFloat(const uint8_t* p, float* value) {
    uint32_t bits = getU32(p);
    std::memcpy(value, &bits, sizeof bits);
}

// The record's floats in file order.
template <typename Record>
auto recordFloats(Record& r) {
    using Pointer = decltype(&r.surroundWidth);
    // This order is the file order, so changing it moves fields in every file. The template serves
    // const and writable records, giving const float* or float* pointers.
    return std::array<Pointer, kFloatCount>{&r.surroundWidth, &r.surroundAmount, &r.lowGain,   &r.highGain,
                                            &r.angleDegrees,  &r.gainLeft,       &r.gainRight, &r.limitLeft,
                                            &r.limitRight,    &r.roomSize,       &r.wet,       &r.dry,
                                            &r.reverbWidth};
}

void encodeRecord(const SettingsRecord& record, uint8_t* out) {
    auto floats = recordFloats(record);
    for (size_t i = 0; i < kFloatCount; ++i) putFloat(out + 4 * i, floats[i]);
    for (size_t k = 0; k < 16; ++k) putI32(out + kEnableOffset + 4 * k, record.enableFlags[k]);
    putI32(out + kShowAtStartupOffset, record.showAtStartup);
    putI32(out + kPowerOnOffset, record.powerOn);
}

void decodeRecord(const uint8_t* bytes, SettingsRecord* record) {
    auto floats = recordFloats(*record);
    for (size_t i = 0; i < kFloatCount; ++i) getFloat(bytes + 4 * i, floats[i]);
    for (size_t k = 0; k < 16; ++k) record->enableFlags[k] = getI32(bytes + kEnableOffset + 4 * k);
    record->showAtStartup = getI32(bytes + kShowAtStartupOffset);
    record->powerOn = getI32(bytes + kPowerOnOffset);
}

bool writeWithStdio(std::FILE* file, const uint8_t* bytes, size_t size) {
    return std::fwrite(bytes, 1, size, file) == size;
}

}  // namespace

void EncodeSettingsFile(const SettingsRecord& record, uint8_t out[kSettingsFileSize]) {
    putI32(out, kSettingsMagic);
    putI32(out + 4, kSettingsVersion);
    putU32(out + 8, kSettingsPayloadSize);
    encodeRecord(record, out + kSettingsHeaderSize);
}

int32_t DecodeSettings(const uint8_t* bytes, size_t size, SettingsRecord* record) {
    // A null buffer or one too short for the header is reported as a bad magic, and the record is
    // left untouched.
    if (bytes == nullptr || size < kSettingsHeaderSize) return kReadBadMagic;
    if (getI32(bytes) != kSettingsMagic) return kReadBadMagic;
    uint32_t payloadSize = getU32(bytes + 8);
    // An oversized payload is rejected before the record is changed.
    if (payloadSize > kSettingsPayloadSize) return kReadPayloadTooLarge;

    size_t available = size - kSettingsHeaderSize;
    // Only bytes that are both present and claimed by the header are taken. A header claiming 56
    // bytes replaces the floats and the first enable word, nothing more.
    if (available > payloadSize) available = payloadSize;
    if (record != nullptr) {
        // Overlay the bytes present on the record's own encoding, so the
        // bytes the file does not supply keep their values.
        uint8_t payload[kSettingsPayloadSize];
        encodeRecord(*record, payload);
        std::memcpy(payload, bytes + kSettingsHeaderSize, available);
        decodeRecord(payload, record);
    }

    // The version is checked after the overlay, so a newer or older file still fills the record
    // and only the status tells them apart.
    int32_t version = getI32(bytes + 4);
    if (version > kSettingsVersion) return kReadNewerVersion;
    if (version < kSettingsVersion) return kReadOlderVersion;
    return kReadOk;
}

int32_t ReadSettingsFile(const char* path, SettingsRecord* record) {
    if (path == nullptr) return kReadCannotOpen;
    // Reading only: a file that cannot be written is still a settings file.
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return kReadCannotOpen;
    uint8_t bytes[kSettingsFileSize];
    // At most one full file is read: extra bytes are ignored, and a short file gives a smaller
    // size.
    size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return DecodeSettings(bytes, size, record);
}

int32_t WriteSettingsFileWith(const char* path, const SettingsRecord* record, SettingsChunkWriter writer) {
    if (path == nullptr || record == nullptr || writer == nullptr) return kWriteCannotCreate;
    // A read-only settings file is the user's decision to keep it as it is.
    if (platform::isReadOnlyFile(path)) return kWriteCannotCreate;

    // The temporary beside the file carries the process number, so two
    // players saving at the same moment never write into each other's.
    char temporaryPath[kTemporaryPathCapacity];
    int length = std::snprintf(temporaryPath, sizeof temporaryPath, "%s.%lu%s", path,
                               static_cast<unsigned long>(platform::processId()), kTemporarySuffix);
    // A truncated name is refused rather than written to a different file. With path a.cfg and
    // process 1234, the temporary is a.cfg.1234.tmp.
    if (length < 0 || static_cast<size_t>(length) >= sizeof temporaryPath) return kWriteCannotCreate;

    uint8_t bytes[kSettingsFileSize];
    EncodeSettingsFile(*record, bytes);

    std::FILE* file = std::fopen(temporaryPath, "wb");
    if (file == nullptr) return kWriteCannotCreate;
    // Header and payload reach the writer as two chunks, and the data is flushed before closing;
    // && stops at the first failing step.
    bool written = writer(file, bytes, kSettingsHeaderSize) &&
                   writer(file, bytes + kSettingsHeaderSize, kSettingsPayloadSize) && platform::flushFileToDisk(file);
    bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // On any failure the temporary is deleted and the file at path is left as it was.
        platform::deleteFile(temporaryPath);
        return kWriteFailed;
    }
    if (!platform::replaceFile(temporaryPath, path)) {
        platform::deleteFile(temporaryPath);
        return kWriteCannotCreate;
    }
    return kWriteOk;
}

int32_t WriteSettingsFile(const char* path, const SettingsRecord* record) {
    return WriteSettingsFileWith(path, record, writeWithStdio);
}

SettingsRecord DefaultSettingsRecord() {
    SettingsRecord record;
    // Zeroing first leaves no field or padding byte indeterminate.
    std::memset(&record, 0, sizeof record);
    record.surroundWidth = 1.33f;
    record.surroundAmount = 0.2f;
    record.lowGain = 3.2f;
    record.highGain = 1.2f;
    record.angleDegrees = 0.0f;
    record.gainLeft = 1.0f;
    record.gainRight = 1.0f;
    record.limitLeft = 32767.0f;
    record.limitRight = 32767.0f;
    record.roomSize = 0.4f;
    record.wet = 0.35f;
    record.dry = 0.77f;
    record.reverbWidth = 0.5f;
    // Every enable word starts at 1, then the hard limiter's is cleared. The FFT equaliser's 1 is
    // the value ToggleWord writes for it when off.
    for (int32_t& word : record.enableFlags) word = 1;
    record.enableFlags[kEnableHardLimiter] = 0;
    record.showAtStartup = 1;
    record.powerOn = 1;
    return record;
}
