/*
 * Keeps the app's own settings record, passes each change to the SinkProcessor, and writes the
 * record to the store shortly afterwards. The constructor loads the record and sets power, then,
 * when sink options are given, creates the PipeWire sink and connects its rate changes to
 * RunAtRate, which starts the chain. Changes from the window or from the bus slots go through
 * SetControls or ApplyPreset: both update record_, post to the processor, report latency and call
 * Changed, which arms the single-shot save timer. The collect timer polls CollectRetired while it
 * keeps returning true.
 */
#include "desktop/instance.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
// Each change restarts this timer, so a burst of changes less than 300 ms apart ends in a single
// write.
constexpr int kSaveDelayMilliseconds = 300;
constexpr int kCollectMilliseconds = 250;
}  // namespace

Instance::Instance(SettingsStore store, const PipeWireSink::Options* sinkOptions, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    // record_ takes whatever Load returns; any problem text goes to startupProblem_.
    record_ = store_.Load(&startupProblem_);
    // Power is set before the sink exists, so the processor already holds it when audio starts.
    processor_.SetPowerOn(powerOn());
    if (sinkOptions != nullptr) {
        sink_ = std::make_unique<PipeWireSink>(processor_, *sinkOptions);
        connect(sink_.get(), &PipeWireSink::rateChanged, this, &Instance::RunAtRate);
        connect(sink_.get(), &PipeWireSink::connectionChanged, this, &Instance::stateChanged);
    }
    saveTimer_.setSingleShot(true);
    connect(&saveTimer_, &QTimer::timeout, this, &Instance::SaveNow);
    collectTimer_.setSingleShot(true);
    // The timer re-arms itself for as long as CollectRetired returns true, and stops once it
    // returns false; RunAtRate starts it again.
    connect(&collectTimer_, &QTimer::timeout, this, [this] {
        if (processor_.CollectRetired()) collectTimer_.start(kCollectMilliseconds);
    });
}

Instance::~Instance() {
    // A change still waiting for the save timer is written before teardown.
    SaveNow();
    sink_.reset();  // the audio thread stops before the processor goes
}

void Instance::Start() {
    if (sink_ != nullptr) sink_->Begin();
}

bool Instance::powerOn() const { return value(Control::enabled) > 0.0f; }

void Instance::RunAtRate(int rate) {
    graphRate_ = rate;
    // A failed start leaves the chain passing audio through. RateSupported tells an unsupported
    // rate apart from the other failure, which is reported as running out of memory.
    if (processor_.Start(rate, record_)) {
        passThroughReason_.clear();
    } else {
        passThroughReason_ = SinkProcessor::RateSupported(rate)
                                 ? "out of memory: passing the audio through unchanged"
                                 : "the graph's rate of " + std::to_string(rate) +
                                       " Hz is not supported: passing the audio through unchanged";
        std::fprintf(stderr, "brimwell: %s\n", passThroughReason_.c_str());
    }
    // Latency is reported and state emitted whether the start succeeded or failed.
    ReportLatency();
    collectTimer_.start(kCollectMilliseconds);
    emit stateChanged();
}

void Instance::ReportLatency() {
    if (sink_ != nullptr) sink_->ReportLatency(processor_.LatencyFor(value(Control::fftEq) > 0.0f));
}

void Instance::Changed() {
    dirty_ = true;
    saveTimer_.start(kSaveDelayMilliseconds);
    emit settingsChanged();
}

void Instance::SetControls(const std::vector<ControlAssignment>& changes) {
    // The value is taken before any change is applied, so latency is reported at most once per
    // batch, and only if the FFT equaliser's value actually changed.
    const float fftBefore = value(Control::fftEq);
    for (const ControlAssignment& change : changes) {
        SetControlIn(record_, *change.control, change.value);
        // Power goes to the processor through SetPowerOn rather than as a posted control, but it
        // is still stored in the record and saved with the rest.
        if (change.control->id == Control::enabled)
            processor_.SetPowerOn(change.value > 0.0f);
        else
            processor_.Post(change.control->id, change.value);
    }
    if (value(Control::fftEq) != fftBefore) ReportLatency();
    Changed();
}

void Instance::SetPower(bool on) { SetControls({{&controlInfo(Control::enabled), on ? 1.0f : 0.0f}}); }

bool Instance::ApplyPreset(const std::string& name, std::string* problem) {
    SettingsRecord preset{};
    if (!store_.LoadPreset(name, &preset, problem)) return false;
    // A preset sets the chain's controls; Power and the host words stay.
    for (const ControlInfo& control : kControls) {
        if (control.symbol == nullptr || control.id == Control::enabled) continue;
        SetControlIn(record_, control, ControlValueIn(control, preset));
    }
    // The whole record is posted at once instead of one control at a time.
    processor_.PostRecord(record_);
    ReportLatency();
    Changed();
    return true;
}

bool Instance::SavePresetAs(const std::string& name, std::string* problem) {
    // A failed save leaves the record and the dirty flag as they were.
    if (!store_.SavePreset(name, record_, problem)) return false;
    emit settingsChanged();  // the presets menu lists it
    return true;
}

void Instance::SaveNow() {
    saveTimer_.stop();
    // Nothing waiting means no write, so Quit and the destructor do not rewrite an unchanged file.
    // After a failed save dirty_ stays true, so a later call tries again.
    if (!dirty_) return;
    std::string problem;
    if (store_.Save(record_, &problem))
        dirty_ = false;
    else
        std::fprintf(stderr, "brimwell: %s\n", problem.c_str());
}

std::string Instance::StatusText() const {
    std::string text = ControlLines(record_);
    text += "latency=" + std::to_string(processor_.LatencyFor(value(Control::fftEq) > 0.0f)) + "\n";
    // Bypass is reported as the inverse of power: power on prints bypass=off.
    text += std::string("bypass=") + (powerOn() ? "off" : "on") + "\n";
    text += "rate=" + std::to_string(graphRate_) + "\n";
    if (!passThroughReason_.empty()) text += "pass-through=" + passThroughReason_ + "\n";
    if (sink_ != nullptr && !sink_->connected()) text += "pipewire=disconnected\n";
    return text;
}

QString Instance::Set(const QStringList& assignments) {
    std::vector<std::string> texts;
    for (const QString& assignment : assignments) texts.push_back(assignment.toStdString());
    std::vector<ControlAssignment> changes;
    std::string problem;
    // No control changes unless every assignment parses.
    if (!ParseAssignments(texts, &changes, &problem)) return QString::fromStdString(problem);
    SetControls(changes);
    return {};
}

QString Instance::Preset(const QString& name) {
    std::string problem;
    return ApplyPreset(name.toStdString(), &problem) ? QString() : QString::fromStdString(problem);
}

QString Instance::SavePreset(const QString& name) {
    std::string problem;
    return SavePresetAs(name.toStdString(), &problem) ? QString() : QString::fromStdString(problem);
}

QString Instance::Bypass(const QString& onOff) {
    bool on = false;
    // Bypass on means power off, so the parsed value is inverted before SetPower.
    if (!ParseOnOff(onOff.toStdString(), &on)) return "--bypass takes on or off, not \"" + onOff + "\"";
    SetPower(!on);
    return {};
}

QString Instance::Status() { return QString::fromStdString(StatusText()); }

void Instance::Quit() {
    SaveNow();
    // After the reply has gone.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void Instance::Raise() { emit raiseRequested(); }
