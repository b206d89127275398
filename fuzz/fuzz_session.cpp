// A long session with the player's plug-in: one context kept across inputs
// (started again only when an input asks), each input a sequence of
// operations as the player and a user at the panel would make them, with
// values no panel could give (NaN, infinities, huge and negative numbers)
// written through the parameter table. After every block the frame count
// and the meters must be in range.
//
// Input: an optional first byte 0xFF, which quits and starts the plug-in
// again before anything else (a start costs more than all else an input
// does, so it is one choice in 256, not one opcode in nine), then a
// sequence of operations, each one opcode byte and its argument bytes
// (missing bytes read as 0):
//   0 block: format byte, rate (4), frames (2), fill seed (4); the format
//     byte's high bit allows blocks longer than one piece; an input plays
//     8192 frames at most in all
//   1 parameter: index byte, float bits (4)
//   2 enable word: index byte, value (4)
//   3 Power On clicked          4 Default clicked
//   5 Load Config of a settings file: length byte, that many bytes
//   6 a panel slider moved to a position: slider byte, position (4)
//   7 an "L-R" box clicked: which byte
// (The meter timer is left out: its handler sleeps a millisecond, which
// would cost more than the rest of an input; the meters are checked after
// every block instead.)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "player/lifecycle.h"
#include "platform/platform_stand_in.h"
#include "ui/panel_ids.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
    uint16_t half() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
};

const std::string& directory() {
    static const std::string path = [] {
        char pattern[] = "/tmp/brimwell-session-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

winampDSPModule* module() { return winampDSPGetHeader2()->getModule(0); }

void start() {
    static const std::string library = directory() + "/dsp_brimwell.so";
    platform::overrideModulePath(library.c_str());
    if (module()->Init(module()) == 0) return;
    // A settings file the session saved with a value no start accepts (a
    // negative width, say) fails every start after it; as a user would,
    // remove it, so that the session goes on with the defaults.
    module()->Quit(module());
    std::remove((directory() + "/QELTA.cfg").c_str());
    if (module()->Init(module()) != 0) __builtin_trap();
}

// The panel's window, or null while there is none.
platform::WindowHandle panel() {
    ChainLock lock(contextGuard());
    return dspContext != nullptr ? dspContext->panel : nullptr;
}

void click(int id) {
    platform::WindowHandle window = panel();
    if (window == nullptr) return;
    platform::standInSend(window, platform::kMsgCommand, static_cast<uintptr_t>(id),
                          reinterpret_cast<intptr_t>(platform::dialogItem(window, id)));
}

// The formats a block may come in: mostly what the chain processes.
struct Format {
    int32_t bits;
    int32_t channels;
};
constexpr Format kFormats[] = {{16, 2}, {16, 2}, {16, 2}, {16, 2}, {16, 1}, {8, 2}, {24, 2}, {16, 6}};

// Frames one input may play in all: the session's state carries over from
// input to input, so long sessions come from many short inputs, and each
// stays quick.
constexpr int32_t kFramesPerInput = 8192;

void playBlock(Reader& in, std::vector<int16_t>& buffer, int32_t& budget) {
    const uint8_t formatByte = in.byte();
    const Format format = kFormats[formatByte % (sizeof kFormats / sizeof kFormats[0])];
    int32_t rate;
    const uint32_t rateBits = in.word();
    std::memcpy(&rate, &rateBits, sizeof rate);
    // Mostly blocks of up to one piece, so that a session gets many of them;
    // the high bit of the format byte asks for up to five pieces.
    int32_t frames = in.half() % ((formatByte & 0x80) != 0 ? 20001 : 4097);
    if (frames > budget) frames = budget;
    budget -= frames;
    uint32_t seed = in.word();
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(format.channels);
    buffer.resize(samples + 8);
    const int shift = static_cast<int>(seed & 15);  // loud and quiet blocks
    for (int16_t& s : buffer) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768 >> shift);
    }
    const int32_t produced = module()->ModifySamples(module(), buffer.data(), frames, format.bits, format.channels, rate);
    if (produced < 0 || produced > frames) __builtin_trap();
    ChainLock lock(contextGuard());
    if (dspContext != nullptr) {
        const int32_t left = dspContext->state.meterLeft;
        const int32_t right = dspContext->state.meterRight;
        if (left < 0 || left > 32768 || right < 0 || right > 32768) __builtin_trap();
    }
}

void writeParameter(Reader& in) {
    const Control id = static_cast<Control>(in.byte() % kControlCount);
    const uint32_t bits = in.word();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    PlayerContext* context;
    {
        ChainLock lock(contextGuard());
        context = dspContext;
    }
    if (context == nullptr || context->engine == nullptr) return;
    {
        ChainLock lock(contextGuard());
        EngineSet(context->engine, id, value);
    }
    EngineFinishDesigns(context->engine);
}

void writeEnableWord(Reader& in) {
    const Control id = static_cast<Control>(in.byte() % kControlCount);
    const int32_t value = static_cast<int32_t>(in.word());
    ChainLock lock(contextGuard());
    if (dspContext != nullptr) EngineSetWord(dspContext->engine, id, value);
}

void loadConfig(Reader& in) {
    const size_t length = in.byte() % 160;
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = in.byte();
    const std::string path = directory() + "/loaded.cfg";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (length > 0) std::fwrite(bytes.data(), 1, length, file);
        std::fclose(file);
    }
    platform::standInAnswerFileDialog(path.c_str());
    click(kLoadConfigButton);
}

constexpr int kSliders[] = {kFieldSurroundSlider, kRealSurroundSlider, kBassSlider,       kSoftSlider,
                            kRotationSlider,      kGainLeftSlider,     kGainRightSlider,  kLimitLeftSlider,
                            kLimitRightSlider,    kRoomSizeSlider,     kWetSlider,        kDrySlider,
                            kReverbWidthSlider};

void moveSlider(Reader& in) {
    const int id = kSliders[in.byte() % (sizeof kSliders / sizeof kSliders[0])];
    const int32_t position = static_cast<int32_t>(in.word());
    platform::WindowHandle window = panel();
    if (window == nullptr) return;
    platform::setSliderPosition(window, id, position);
    platform::standInSend(window, platform::kMsgHScroll, 0, reinterpret_cast<intptr_t>(platform::dialogItem(window, id)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        start();
        return true;
    }();
    (void)started;
    static std::vector<int16_t> buffer;
    int32_t budget = kFramesPerInput;
    Reader in{data, size};
    constexpr uint8_t kRestart = 0xFF;
    if (in.more() && data[0] == kRestart) {
        in.byte();
        module()->Quit(module());
        start();
    }
    for (int operations = 0; in.more() && operations < 64; ++operations) {
        switch (in.byte() % 8) {
            case 0: playBlock(in, buffer, budget); break;
            case 1: writeParameter(in); break;
            case 2: writeEnableWord(in); break;
            case 3: click(kPowerOnBox); break;
            case 4: click(kDefaultButton); break;
            case 5: loadConfig(in); break;
            case 6: moveSlider(in); break;
            case 7: click(in.byte() % 2 ? kGainLinkBox : kLimitLinkBox); break;
        }
    }
    // Message boxes of refused files would pile up in the stand-in's record.
    platform::clearRecordedMessages();
    return 0;
}
