// Times the player's sample entry as the player drives it: the plug-in
// library loaded through its one export, 60 s of the deterministic test
// signal (stereo, 44100 Hz) in 576-frame blocks, with the defaults and with
// every stage on. The same source builds natively (against dsp_brimwell.so)
// and for Windows (against dsp_brimwell.dll, run under Wine), so the two
// libraries are measured the same way in one run.
//
//   player_timing LIBRARY [PASSES]
// Prints one line per configuration: the best pass's time in ms (steady
// clock; run it on a quiet machine).
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/winamp_dsp.h"
#include "settings/settings_file.h"
#include "tests/support/test_signal.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 576;
constexpr int32_t kFrames = 60 * kRate / kBlock * kBlock;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string directoryOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

void* openLibrary(const std::string& path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

GetHeaderEntry headerEntry(void* library) {
#if defined(_WIN32)
    return reinterpret_cast<GetHeaderEntry>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "winampDSPGetHeader2")));
#else
    return reinterpret_cast<GetHeaderEntry>(dlsym(library, "winampDSPGetHeader2"));
#endif
}

// Writes the settings file the plug-in reads at init, beside the library.
bool writeSettings(const std::string& library, bool everyStage) {
    SettingsRecord record = DefaultSettingsRecord();
    if (everyStage) {
        for (int word = 0; word < 4; ++word) record.enableFlags[word] = 1;
        record.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    }
    uint8_t bytes[kSettingsFileSize];
    EncodeSettingsFile(record, bytes);
    const std::string path = directoryOf(library) + "/" + kSettingsFileName;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    return std::fclose(file) == 0 && written;
}

// The best of `passes` passes over the signal, in seconds.
double timeConfiguration(const std::string& path, bool everyStage, int passes) {
    if (!writeSettings(path, everyStage)) return -1.0;
    void* library = openLibrary(path);
    GetHeaderEntry getHeader = library != nullptr ? headerEntry(library) : nullptr;
    if (getHeader == nullptr) return -1.0;
    winampDSPModule* module = getHeader()->getModule(0);
    module->hwndParent = nullptr;
    module->hDllInstance = library;
    if (module->Init(module) != 0) return -1.0;
    const std::vector<int16_t> signal = makeTestSignal(kFrames, kRate);
    std::vector<int16_t> block(2 * kBlock);
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        // The whole pass at once: the system clocks of both platforms are
        // too coarse for one block; the copy in is the same on both.
        const double start = nowSeconds();
        for (int32_t at = 0; at < kFrames; at += kBlock) {
            std::copy(signal.begin() + 2 * at, signal.begin() + 2 * (at + kBlock), block.begin());
            module->ModifySamples(module, block.data(), kBlock, 16, 2, kRate);
        }
        best = std::min(best, nowSeconds() - start);
    }
    module->Quit(module);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: player_timing LIBRARY [PASSES]\n");
        return 2;
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    for (bool everyStage : {false, true}) {
        const double seconds = timeConfiguration(argv[1], everyStage, passes > 0 ? passes : 1);
        if (seconds < 0) {
            std::fprintf(stderr, "player_timing: cannot run %s\n", argv[1]);
            return 1;
        }
        std::printf("%-12s %8.1f ms per 60 s (best of %d)\n", everyStage ? "every-stage" : "defaults", seconds * 1e3,
                    passes);
    }
    return 0;
}
