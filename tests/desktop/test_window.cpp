// The window driven as a listener drives it (offscreen): a slider moved with
// the keyboard changes the running chain and, shortly after, the saved file;
// the presets menu applies a preset to both; Power passes the input through.
// The running chain is checked against the plug-ins' float adapter set to
// the same values and fed the same audio.
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <vector>

#include "desktop/instance.h"
#include "desktop/main_window.h"
#include "settings/presets.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr uint32_t kFrames = 24 * 1024;

struct Stereo {
    std::vector<float> left, right;
};

Stereo TestSignal() {
    Stereo signal{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (uint32_t i = 0; i < kFrames; ++i) {
        signal.left[i] = static_cast<float>(std::lround(9000.0 * std::sin(i * 0.0072))) / 32768.0f;
        signal.right[i] = static_cast<float>(std::lround(7000.0 * std::sin(i * 0.031 + 1.0))) / 32768.0f;
    }
    return signal;
}

// The running chain's output for the test signal, in PipeWire-sized blocks.
Stereo RunChain(SinkProcessor& processor, const Stereo& in) {
    Stereo out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (uint32_t done = 0; done < kFrames; done += 1024)
        processor.Process(&in.left[done], &in.right[done], &out.left[done], &out.right[done], 1024);
    return out;
}

// The plug-ins' adapter with every port set from `record`, fed the same signal.
Stereo RunReference(const SettingsRecord& record, bool powerOn, const Stereo& in) {
    FloatAdapter* adapter = FloatAdapter::Create(kRate);
    float values[kPortCount] = {};
    for (uint32_t p = 0; p < kPortCount; ++p) {
        if (kPorts[p].control == nullptr) continue;
        values[p] = PortValueIn(kPorts[p], record);
        adapter->ConnectPort(p, &values[p]);
    }
    values[kPortEnabled] = powerOn ? 1.0f : 0.0f;
    Stereo out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    adapter->ConnectPort(kPortInLeft, const_cast<float*>(in.left.data()));
    adapter->ConnectPort(kPortInRight, const_cast<float*>(in.right.data()));
    adapter->ConnectPort(kPortOutLeft, out.left.data());
    adapter->ConnectPort(kPortOutRight, out.right.data());
    adapter->Run(kFrames);
    delete adapter;
    return out;
}

SettingsRecord SavedRecord(const Instance& instance) {
    SettingsRecord saved = DefaultSettingsRecord();
    if (ReadSettingsFile(instance.store().settingsPath().c_str(), &saved) != kReadOk) return {};
    return saved;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        instance_ = std::make_unique<Instance>(SettingsStore(folder_->path().toStdString()), nullptr);
        instance_->RunAtRate(kRate);  // as PipeWire would announce it
        window_ = std::make_unique<MainWindow>(*instance_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() {
        window_.reset();
        instance_.reset();
        folder_.reset();
    }

    // Two steps right on the BASS slider: 3.20 becomes 3.22 in the running
    // chain, on the label, and in the settings file.
    void sliderChangesTheChainAndTheFile() {
        auto* bass = window_->findChild<QSlider*>("bass");
        QVERIFY(bass != nullptr);
        bass->setFocus();
        QTest::keyClick(bass, Qt::Key_Right);
        QTest::keyClick(bass, Qt::Key_Right);
        QCOMPARE(instance_->value(Control::bass), 3.22f);

        const Stereo in = TestSignal();
        const Stereo live = RunChain(instance_->processor(), in);
        const Stereo want = RunReference(instance_->record(), true, in);
        QVERIFY(live.left == want.left && live.right == want.right);
        // ...and it is not what the defaults give.
        const Stereo before = RunReference(DefaultSettingsRecord(), true, in);
        QVERIFY(live.left != before.left);

        QTRY_COMPARE_WITH_TIMEOUT(SavedRecord(*instance_).lowGain, 3.22f, 3000);
    }

    // The presets menu's Club Bass (the FFT equaliser on): the window's
    // widgets, the chain and the file all follow.
    void presetsMenuAppliesAPreset() {
        QAction* clubBass = nullptr;
        for (QAction* action : window_->presetsMenu()->actions())
            if (action->objectName() == "preset:club-bass") clubBass = action;
        QVERIFY(clubBass != nullptr);
        clubBass->trigger();

        const SettingsRecord& preset = findPreset("club-bass")->record;
        for (const ControlInfo& control : kControls)
            if (control.symbol != nullptr && control.id != Control::enabled)
                QCOMPARE(instance_->value(control.id), ControlValueIn(control, preset));
        QVERIFY(window_->findChild<QCheckBox*>("fft_eq")->isChecked());
        QCOMPARE(window_->findChild<QSlider*>("bass")->value(),
                 static_cast<int>(std::trunc(preset.lowGain * 100.0)));

        const Stereo in = TestSignal();
        const Stereo live = RunChain(instance_->processor(), in);
        const Stereo want = RunReference(instance_->record(), true, in);
        QVERIFY(live.left == want.left && live.right == want.right);
        QTRY_COMPARE_WITH_TIMEOUT(SavedRecord(*instance_).enableFlags[kEnableFftEqualiser], kFftEqualiserEnableValue, 3000);
    }

    // Power off: the input comes out unchanged, delayed by the latency.
    void powerOffPassesTheInputThrough() {
        auto* power = window_->findChild<QPushButton*>("power");
        QVERIFY(power->isChecked());
        QTest::mouseClick(power, Qt::LeftButton);
        QVERIFY(!instance_->powerOn());
        const Stereo in = TestSignal();
        const Stereo live = RunChain(instance_->processor(), in);
        const int32_t latency = instance_->processor().LatencyFor(false);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float want = i < static_cast<uint32_t>(latency) ? 0.0f : in.left[i - latency];
            if (live.left[i] != want) QFAIL(qPrintable(QString("frame %1 is not the delayed input").arg(i)));
        }
    }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<Instance> instance_;
    std::unique_ptr<MainWindow> window_;
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
