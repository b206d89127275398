// The plug-in's entry, records, lifecycle and chain assembly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/player_chain.h"
#include "framework/chain.h"
#include "framework/dsp_services.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "platform/platform_stand_in.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/plugin_loader.h"

namespace {

// A module record as the player fills it before init.
winampDSPModule* playerModule() {
    // getModule(0) hands back the same record on every call, so the fields written here stay in
    // place for the later Init, Config and Quit calls.
    winampDSPModule* module = winampDSPGetHeader2()->getModule(0);
    // This is an arbitrary non-null parent handle. ContextAllocationFailureIsReported expects the
    // error message to be owned by exactly this value.
    module->hwndParent = reinterpret_cast<platform::WindowHandle>(0x1234);
    module->hDllInstance = nullptr;
    return module;
}

// Each test starts with the plug-in's module path pointing into a fresh temporary directory that
// holds no settings file, and with the recorded messages cleared.
class SpineTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = makeTempDirectory();
        libraryPath_ = directory_ + "/dsp_brimwell.so";
        platform::overrideModulePath(libraryPath_.c_str());
        platform::clearRecordedMessages();
    }
    void TearDown() override {
        // dspContext is the global that a successful Init sets. A test that leaves it running is
        // shut down here, so the next test starts without a context.
        if (dspContext != nullptr) pluginQuit(playerModule());
        // A test that fails while the hook is armed would otherwise leave allocation failures
        // armed for the tests that follow.
        alloc_hook::disarm();
        // Passing nullptr drops the path override set in SetUp.
        platform::overrideModulePath(nullptr);
    }
    std::string directory_;
    std::string libraryPath_;
};

// Index 0 is the only valid module index. Both 1 and -1 give nullptr, and repeated calls for index
// 0 return the same record.
TEST_F(SpineTest, HeaderLeadsToOneModule) {
    winampDSPHeader* header = winampDSPGetHeader2();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->version, 0x20);
    EXPECT_STREQ(header->description, "Brimwell");
    winampDSPModule* first = header->getModule(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(header->getModule(0), first);
    EXPECT_EQ(header->getModule(1), nullptr);
    EXPECT_EQ(header->getModule(-1), nullptr);
    EXPECT_STREQ(first->description, "Brimwell");
    EXPECT_EQ(first->userData, nullptr);
    EXPECT_NE(first->Init, nullptr);
    EXPECT_NE(first->Config, nullptr);
    EXPECT_NE(first->ModifySamples, nullptr);
    EXPECT_NE(first->Quit, nullptr);
}

// With no settings file, Init succeeds silently, turns power and show-at-startup on, and fills the
// chain with its defaults.
TEST_F(SpineTest, InitWithoutSettingsFileAppliesDefaultsSilently) {
    winampDSPModule* module = playerModule();
    ASSERT_EQ(module->Init(module), 0);
    ASSERT_NE(dspContext, nullptr);
    DspArray& c = playerChain();
    EXPECT_TRUE(platform::recordedMessages().empty());
    EXPECT_EQ(c.initialised, 1);
    EXPECT_TRUE(dspContext->running);
    EXPECT_EQ(dspContext->state.powerOn, 1);
    EXPECT_EQ(dspContext->state.showAtStartup, 1);
    // Every enable word is 1 except index 3, which is 0. The memcmp compares all sixteen words at
    // once.
    const int32_t expectedFlags[16] = {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(c.enableFlags.words, expectedFlags, sizeof expectedFlags), 0);
    // Exact bits of the defaults.
    struct Expected { float value; uint32_t bits; } floats[] = {
        {c.surround3D.width, 0x3faa3d71}, {c.streamCombination.mainWeightLeft, 0x3f333333},
        {c.realSurround.amount, 0x3e4ccccd}, {c.superBass.lowGain, 0x404ccccd},
        {c.superBass.midGain, 0x3f333333}, {c.superBass.highGain, 0x3f99999a},
        {c.hardLimiter.limitLeft, 0x46fffe00}, {c.digitalReverb.roomSize, 0x3ecccccd},
        {c.digitalReverb.wet, 0x3eb33333}, {c.digitalReverb.dry, 0x3f451eb8},
        {c.digitalReverb.width, 0x3f000000}, {c.audioGain.gainRight, 0x3f800000},
    };
    for (const Expected& e : floats) {
        uint32_t bits;
        // Copying through memcpy reads the float's bits without type punning, so a default that is
        // off in its last bit still fails.
        std::memcpy(&bits, &e.value, 4);
        EXPECT_EQ(bits, e.bits);
    }
    EXPECT_EQ(c.audioFilter.crossoverFrequency, 400);
    EXPECT_EQ(c.fftEqualiser.bass, 130);
    EXPECT_EQ(c.fftEqualiser.treble, 35);
    EXPECT_EQ(c.superBass.lowFrequency, 120);
    EXPECT_EQ(c.superBass.highFrequency, 9000);
    // The panel exists, is shown, and its meter timer runs.
    ASSERT_NE(dspContext->panel, nullptr);
    EXPECT_TRUE(platform::standInWindowVisible(dspContext->panel));
    // Only one timer, with id 1, runs on the panel.
    EXPECT_EQ(platform::standInTimers(dspContext->panel), std::vector<uintptr_t>{1});
    // Every port is listed, filled from its template.
    for (int i = 0; i < kUnitCount; ++i) {
        // Each port comes from a shared template, so all of them carry interface version 2, a null
        // reserved field, the same author and the same version-text function.
        ASSERT_NE(c.ports[i], nullptr);
        EXPECT_EQ(c.ports[i]->interfaceVersion, 2);
        EXPECT_EQ(c.ports[i]->reserved, nullptr);
        EXPECT_STREQ(c.ports[i]->author, "Umbrik304");
        EXPECT_EQ(c.ports[i]->getVersionText, &getVersionText);
    }
    const char* names[kUnitCount] = {"Audio Filter", "3D-Surround Audio DSP", "Stream Combination DSP",
                                     "Dolby Surround Audio DSP", "BASS Boost Audio DSP", "EQ-Bass Boost",
                                     "Field Rotation Audio DSP", "Audio Gain DSP", "Audio Hard Limiter DSP",
                                     "Dynamic Audio Limiter", "Digital Reverb Audio DSP"};
    // The names are listed in port index order, 0 to kUnitCount - 1.
    for (int i = 0; i < kUnitCount; ++i) EXPECT_STREQ(c.ports[i]->name, names[i]);
}

TEST_F(SpineTest, SharedEntriesFollowThePortTable) {
    winampDSPModule* module = playerModule();
    ASSERT_EQ(module->Init(module), 0);
    DspPort** p = playerChain().ports;
    // These four units use a single function for both init and update.
    for (int i : {kSurround3D, kFieldRotation, kRealSurround, kHardLimiter}) EXPECT_EQ(p[i]->init, p[i]->update) << i;
    // Stream combination and audio gain have no work to do in any lifecycle entry, so all three
    // entries point to noOpEntry.
    for (int i : {kStreamCombination, kAudioGain}) {
        EXPECT_EQ(p[i]->init, &noOpEntry);
        EXPECT_EQ(p[i]->quit, &noOpEntry);
        EXPECT_EQ(p[i]->update, &noOpEntry);
    }
    for (int i : {kSurround3D, kFieldRotation, kHardLimiter}) EXPECT_EQ(p[i]->quit, &noOpEntry);
    // The dynamic limiter needs no update step. Its init and quit are not checked here.
    EXPECT_EQ(p[kDynamicLimiter]->update, &noOpEntry);
}

// Before any Init, Config and Quit find no context and do nothing.
TEST_F(SpineTest, ConfigurationAndQuitWithoutContextDoNothing) {
    winampDSPModule* module = playerModule();
    module->Config(module);
    module->Quit(module);
    EXPECT_EQ(dspContext, nullptr);
}

TEST_F(SpineTest, ContextAllocationFailureIsReported) {
    winampDSPModule* module = playerModule();
    // Failing the very first allocation makes the context allocation fail. Init then returns -1,
    // leaves dspContext null and shows exactly one error message.
    alloc_hook::arm(1);
    EXPECT_EQ(module->Init(module), -1);
    alloc_hook::disarm();
    EXPECT_EQ(dspContext, nullptr);
    auto messages = platform::recordedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Fatal Error");
    EXPECT_EQ(messages[0].text, "Can't allocate memory space for DSP Array!");
    EXPECT_EQ(messages[0].owner, module->hwndParent);
    EXPECT_EQ(messages[0].icon, platform::MessageIcon::Error);
}

// A second Init with no Quit in between destroys the first panel window, then builds a new context
// that has its own panel and is running.
TEST_F(SpineTest, SecondInitWithoutQuitShutsDownTheFirst) {
    winampDSPModule* module = playerModule();
    ASSERT_EQ(module->Init(module), 0);
    platform::WindowHandle firstPanel = dspContext->panel;
    ASSERT_EQ(module->Init(module), 0);
    EXPECT_FALSE(platform::standInWindowExists(firstPanel));
    EXPECT_TRUE(platform::standInWindowExists(dspContext->panel));
    EXPECT_TRUE(dspContext->running);
}

// A chain over a stand-alone context, to count what the operations do.
class ChainTest : public ::testing::Test {
protected:
    // The context is built directly rather than through Init, so there is no panel or player
    // lifecycle. Ports are acquired and released inside each test.
    void SetUp() override {
        context_ = new DspArray();
        services_ = createServices();
        ServiceSettings settings{0, 0, 0, 1};
        services_->configure(&settings);
        context_->services = services_;
        chain_ = chainOf(context_);
        // Each slot holds the address of its unit block's services field. The field is written
        // through const_cast so every unit uses the one configured services object.
        for (const UnitSlot& slot : chain_.slots) *const_cast<DspServices**>(slot.services) = services_;
        // The defaults are applied before any port is acquired, as Init does.
        ApplyDefaults(context_);
    }
    void TearDown() override {
        alloc_hook::disarm();
        delete context_;
    }
    DspArray* context_ = nullptr;
    DspServices* services_ = nullptr;
    UnitChain chain_{};
};

TEST_F(ChainTest, FailedAcquisitionsAreCountedAndTheWalkContinues) {
    for (long failAt = 1; failAt <= kUnitCount; ++failAt) {
        alloc_hook::arm(failAt);
        // acquirePorts returns the number of failures. The hook counting kUnitCount allocations
        // shows the walk kept going after the failed one, at one allocation per unit.
        EXPECT_EQ(acquirePorts(chain_), 1) << failAt;
        EXPECT_EQ(alloc_hook::disarm(), kUnitCount);
        int present = 0;
        for (const UnitSlot& slot : chain_.slots) present += *slot.port != nullptr;
        EXPECT_EQ(present, kUnitCount - 1);
        // No table was built, so quit visits no unit.
        EXPECT_EQ(quitAll(chain_), 0);
        for (DspPort* port : context_->ports) EXPECT_EQ(port, nullptr);
        // releasePorts clears every slot, whether it got a port or not, so the next iteration
        // starts from nothing.
        releasePorts(chain_);
        for (const UnitSlot& slot : chain_.slots) EXPECT_EQ(*slot.port, nullptr);
    }
    // In this mode the test expects every acquisition to fail, so all kUnitCount are counted.
    alloc_hook::arm(1, true);
    EXPECT_EQ(acquirePorts(chain_), kUnitCount);
    alloc_hook::disarm();
    // A block without services fails too.
    context_->audioGain.services = nullptr;
    // A unit block with null services is counted as a failure even though no allocation fails.
    EXPECT_EQ(acquirePorts(chain_), 1);
    releasePorts(chain_);
}

int initCalls[kUnitCount];
int callSequence = 0;
// Returning 0 reports a failed init. countingInit returns 1 for success.
int32_t failingInit(void*) {
    initCalls[callSequence++ % kUnitCount] = 1;
    return 0;
}
int32_t countingInit(void*) {
    initCalls[callSequence++ % kUnitCount] = 1;
    return 1;
}

TEST_F(ChainTest, FailedInitsAreCountedAndTheRestStillRun) {
    ASSERT_EQ(acquirePorts(chain_), 0);
    buildPortTable(chain_);
    for (DspPort* port : context_->ports) port->init = countingInit;
    // The second and fourth in init order: RealSurround and SuperBass.
    context_->ports[kRealSurround]->init = failingInit;
    context_->ports[kSuperBass]->init = failingInit;
    callSequence = 0;
    std::memset(initCalls, 0, sizeof initCalls);
    // initAll returns the number of failed inits. Since callSequence reaches kUnitCount, every
    // unit's init still ran after the failures.
    EXPECT_EQ(initAll(chain_), 2);
    EXPECT_EQ(callSequence, kUnitCount);
    releasePorts(chain_);
}

TEST(VersionText, NeedsSixteenBytes) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // A buffer shorter than 16 bytes is refused. The function returns 0 and writes nothing, so the
    // 'x' fill is still there.
    EXPECT_EQ(getVersionText(buffer, 15), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(getVersionText(buffer, 16), 1);
    EXPECT_STREQ(buffer, "1.0.1");
}

TEST(Services, TableAndModeZeroEntries) {
    DspServices* services = createServices();
    ServiceSettings settings{0, 0, 0, 1};
    EXPECT_EQ(services->configure(&settings), 1);
    ASSERT_NE(services->versionText, nullptr);
    // The services carry version text of their own, "1.1.2", which is separate from the ports'
    // "1.0.1".
    EXPECT_STREQ(services->versionText, "1.1.2");
    // createServices returns the same object each time, so every unit shares one services table.
    EXPECT_EQ(createServices(), services);
    // The overlap the delay-line shift relies on: destination 8 bytes before source.
    unsigned char buffer[64], expected[64];
    for (int i = 0; i < 64; ++i) buffer[i] = expected[i] = static_cast<unsigned char>(i * 7);
    // A forward byte-by-byte copy reads each source byte before it is overwritten, because the
    // destination lies below the source. That makes it the reference result for this overlap.
    for (int i = 0; i < 48; ++i) expected[i] = expected[i + 8];
    services->copy(buffer, buffer + 8, 48);
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    // Freeing nullptr must be accepted without error.
    services->free(nullptr);
    void* block = services->alloc(100);
    ASSERT_NE(block, nullptr);
    services->free(block);
}

}  // namespace
