// The running app: its own record of the settings (the window and the
// command line change it here; the audio thread gets each change through the
// engine's hand-off), the settings file written shortly after changes, the
// PipeWire sink, and the control channel's methods, exported on the session
// bus as interface invalid.brimwell.Brimwell at path /.
#pragma once
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "desktop/control_text.h"
#include "desktop/pipewire_sink.h"
#include "desktop/settings_store.h"
#include "desktop/sink_processor.h"

inline constexpr char kBusService[] = "invalid.brimwell.Brimwell";
inline constexpr char kBusInterface[] = "invalid.brimwell.Brimwell";
inline constexpr char kBusPath[] = "/";

class Instance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "invalid.brimwell.Brimwell")
public:
    // `sinkOptions` null: no PipeWire (the window's tests drive the chain
    // themselves through processor()).
    Instance(SettingsStore store, const PipeWireSink::Options* sinkOptions, QObject* parent = nullptr);
    ~Instance() override;

    // Connects to PipeWire (or keeps trying).
    void Start();
    // What went wrong with the saved settings at start, once; empty if nothing.
    const std::string& startupProblem() const { return startupProblem_; }

    const SettingsRecord& record() const { return record_; }
    bool powerOn() const;
    float value(Control control) const { return ControlValueIn(controlInfo(control), record_); }
    // Each already checked (see ParseAssignment).
    void SetControls(const std::vector<ControlAssignment>& changes);
    void SetPower(bool on);
    bool ApplyPreset(const std::string& name, std::string* problem);
    bool SavePresetAs(const std::string& name, std::string* problem);
    std::vector<std::string> UserPresets() const { return store_.UserPresets(); }
    const SettingsStore& store() const { return store_; }
    // Writes the settings file now if a change is waiting.
    void SaveNow();
    // What --status prints.
    std::string StatusText() const;
    // Why the chain is not running (an unsupported rate), or empty.
    const std::string& passThroughReason() const { return passThroughReason_; }
    int32_t graphRate() const { return graphRate_; }
    SinkProcessor& processor() { return processor_; }
    // As when PipeWire announces the graph's rate (tests call it directly).
    void RunAtRate(int rate);

signals:
    void settingsChanged();  // the record or Power
    void stateChanged();     // rate, pass-through, connection
    void raiseRequested();

public slots:
    // The control channel: "" when done, else the one-line reason.
    Q_SCRIPTABLE QString Set(const QStringList& assignments);
    Q_SCRIPTABLE QString Preset(const QString& name);
    Q_SCRIPTABLE QString SavePreset(const QString& name);
    Q_SCRIPTABLE QString Bypass(const QString& onOff);
    Q_SCRIPTABLE QString Status();
    Q_SCRIPTABLE void Quit();
    Q_SCRIPTABLE void Raise();

private:
    void Changed();
    void ReportLatency();

    SettingsStore store_;
    SettingsRecord record_;
    std::string startupProblem_;
    std::string passThroughReason_;
    int32_t graphRate_ = 0;
    SinkProcessor processor_;
    std::unique_ptr<PipeWireSink> sink_;
    QTimer saveTimer_;
    QTimer collectTimer_;
    bool dirty_ = false;
};
