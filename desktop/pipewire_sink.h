// The app's PipeWire side: one sink node "brimwell" (Audio/Sink, FL FR)
// whose input runs through the SinkProcessor into a playback stream that the
// session manager links to the speakers; the default sink made "brimwell"
// while it runs and restored at the end; the chain's latency reported; and
// after PipeWire goes away, a reconnection every half second until it is back.
//
// PipeWire's main loop runs inside Qt's event loop (its file descriptor
// watched by a socket notifier), so every callback but the processing one
// runs on the app's main thread; the processing callback runs on PipeWire's
// data thread and only calls SinkProcessor::Process.
#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class SinkProcessor;
struct PipeWireConnection;

class PipeWireSink : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool makeDefault = true;
        std::string target;  // the speakers' node.name; empty: the default sink before ours
    };

    PipeWireSink(SinkProcessor& processor, Options options, QObject* parent = nullptr);
    ~PipeWireSink() override;

    // Connects now, or keeps trying.
    void Begin();
    // Gives the default sink back and disconnects, waiting up to a second
    // for PipeWire to take the change.
    void End();

    bool connected() const;
    // The graph's rate as negotiated for the sink, 0 before.
    int32_t graphRate() const { return graphRate_; }
    // Tells PipeWire the frames the output lags the input.
    void ReportLatency(int32_t frames);

signals:
    // The sink's format is known or changed, or the sink went idle (its
    // reverb tail would otherwise sound at the start of the next sound): a
    // fresh chain must run at `rate`.
    void rateChanged(int rate);
    void connectionChanged(bool connected);

private:
    friend struct PipeWireConnection;
    void TryConnect();
    void Drop();          // after PipeWire went away: tidy up and retry
    void CreateStreams(); // once the defaults in the metadata are known
    void LearnPreviousDefault();
    void MakeDefault();
    void RestoreDefault();

    SinkProcessor& processor_;
    Options options_;
    struct pw_loop* loop_ = nullptr;
    struct pw_context* context_ = nullptr;
    std::unique_ptr<PipeWireConnection> connection_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    int32_t graphRate_ = 0;
    bool freshConnection_ = false;  // no format seen on this connection yet
    int32_t latency_ = 0;
    bool ending_ = false;
    // The default sink as it was before ours: the metadata's configured
    // value (JSON, empty when none was set) and the node it named.
    bool previousKnown_ = false;
    std::string previousConfigured_;
    std::string previousSinkName_;
    bool madeDefault_ = false;
    // Measured on the data thread, printed at the end with BRIMWELL_TIMING set.
    std::atomic<uint64_t> worstCallback_{0};  // nanoseconds
    std::atomic<uint64_t> callbacks_{0};
    std::atomic<uint64_t> slowCallbacks_{0};
    std::atomic<uint64_t> worstCallbackIndex_{0};
    std::atomic<uint32_t> callbackFrames_{0};
};
