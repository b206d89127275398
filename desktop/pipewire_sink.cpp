/*
 * Runs the sink on PipeWire from Qt's event loop, which iterates a PipeWire loop of its own
 * whenever that loop's descriptor is readable. Each daemon connection lives in a
 * PipeWireConnection that advances through steps, each closed by a core sync. The steps list the
 * registry and bind the default and settings metadata, then read their properties, then create a
 * capture stream, published as an Audio/Sink node, and a playback stream in one link group. On the
 * data thread captured blocks go through the SinkProcessor into a ring that playback drains. The
 * sink makes itself the configured default, restores the previous one in End, and retries lost
 * connections every 500 ms.
 */
#include "desktop/pipewire_sink.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/pod/builder.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "desktop/sink_processor.h"
#include "plugins/float_adapter.h"

namespace {

constexpr char kNodeName[] = "brimwell";
constexpr char kLinkGroup[] = "brimwell.chain";
// The key the sink writes to choose the default; default.audio.sink is only read, to learn which
// sink is in effect.
constexpr char kConfiguredKey[] = "default.configured.audio.sink";
constexpr char kDefaultKey[] = "default.audio.sink";
constexpr char kOurDefault[] = "{ \"name\": \"brimwell\" }";
// Delay before another connection attempt after a failure or a loss.
constexpr int kRetryMilliseconds = 500;

// The node name in a default-sink value such as { "name": "speakers" }.
std::string JsonName(const std::string& json) {
    // Example: for the value naming speakers, this finds the key, then the colon after its six
    // characters, then the text between the next two quotes, speakers. Any missing piece gives an
    // empty string.
    const size_t key = json.find("\"name\"");
    if (key == std::string::npos) return {};
    const size_t colon = json.find(':', key + 6);
    const size_t open = colon == std::string::npos ? colon : json.find('"', colon);
    const size_t close = open == std::string::npos ? open : json.find('"', open + 1);
    if (close == std::string::npos) return {};
    return json.substr(open + 1, close - open - 1);
}

// The one format both streams take: planar float stereo, FL FR, at the
// graph's rate (none given, so the graph's is taken).
const spa_pod* StereoFormat(spa_pod_builder* builder) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(builder, SPA_PARAM_EnumFormat, &info);
}

// A plane of a buffer as floats: `frames` of them readable (input) or
// writable (output), within the buffer's memory.
float* Plane(spa_data& data, bool input, uint32_t* frames) {
    // A missing data pointer or chunk gives 0 frames, so the callers process or write nothing from
    // that plane.
    if (data.data == nullptr || data.chunk == nullptr) {
        *frames = 0;
        return nullptr;
    }
    // Input honours the chunk's offset and size, both clamped to maxsize, while output always
    // starts at 0 and offers the whole buffer. Example: maxsize 4096 bytes and chunk size 2048
    // give 512 input frames but 1024 output frames.
    const uint32_t offset = input ? std::min(data.chunk->offset, data.maxsize) : 0;
    const uint32_t bytes = input ? std::min(data.chunk->size, data.maxsize - offset) : data.maxsize;
    *frames = bytes / sizeof(float);
    return static_cast<float*>(SPA_PTROFF(data.data, offset, void));
}

// For the benchmark's worst callback: a vDSO read, no system call.
uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// Everything that lives as long as one connection to the daemon.
struct PipeWireConnection {
    PipeWireSink* owner = nullptr;
    SinkProcessor* processor = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_metadata* metadata = nullptr;
    uint32_t metadataId = SPA_ID_INVALID;
    spa_hook metadataListener{};
    pw_metadata* settings = nullptr;  // the graph's clock settings, for its rate before any sound
    uint32_t settingsId = SPA_ID_INVALID;
    spa_hook settingsListener{};
    // clock.rate and clock.force-rate as last read; the forced rate wins when it is above 0.
    int32_t clockRate = 0;
    int32_t forcedRate = 0;
    pw_stream* capture = nullptr;
    spa_hook captureListener{};
    pw_stream* playback = nullptr;
    spa_hook playbackListener{};
    // The chain's output between the two streams (data thread only).
    static constexpr uint32_t kScratchFrames = 1024;
    // Room for 24576 interleaved stereo frames; when it is full, OnCapture drops the oldest.
    static constexpr int32_t kRingFrames = 3 * 8192;
    FrameRing<float> processed;
    // Planar chain output for one chunk of at most 1024 frames, before it is interleaved into the
    // ring.
    float scratch[2][kScratchFrames] = {};
    // The sequence number of the sync whose done event ends the current step.
    int pendingSync = -1;
    int step = 0;  // 1: listing the registry; 2: reading the metadata; 3: streams made
    int lateMetadataSync = -1;  // the metadata appeared after the streams: read it, then use it
    // Set by the done event of the sync that End issues after disconnecting the streams.
    bool ready = false;
    // Set once when the connection fails, so Drop is queued only once and End skips its closing
    // steps.
    bool lost = false;
    std::string configured;  // the metadata's values now
    std::string effective;

    // The ring is sized once when the connection is made and released in the destructor.
    PipeWireConnection() { processed.allocate(kRingFrames); }

    // Listeners are removed before each stream or proxy is destroyed, and the core is disconnected
    // last, since every other object was made through it.
    ~PipeWireConnection() {
        if (capture != nullptr) {
            spa_hook_remove(&captureListener);
            pw_stream_destroy(capture);
        }
        if (playback != nullptr) {
            spa_hook_remove(&playbackListener);
            pw_stream_destroy(playback);
        }
        if (metadata != nullptr) {
            spa_hook_remove(&metadataListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        }
        if (settings != nullptr) {
            spa_hook_remove(&settingsListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings));
        }
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        processed.release();
    }

    // Starts the next step and remembers the sync's sequence number, which OnCoreDone matches. The
    // done event for a sync arrives after the events the daemon sent before it, so a step's data
    // is complete by then.
    void NextStep() {
        ++step;
        pendingSync = pw_core_sync(core, PW_ID_CORE, pendingSync);
    }

    // --- PipeWire's callbacks (main thread but for OnCapture and OnPlayback). ---
    static void OnCoreDone(void* data, uint32_t id, int seq) {
        // At step 1, if the default metadata is bound, the connection moves to step 2 so its
        // properties arrive. Step 1 without that metadata, or step 2 done, creates the streams as
        // step 3. A later done, the one for End's sync at step 4, sets ready.
        auto* self = static_cast<PipeWireConnection*>(data);
        // This is the sync issued when the default metadata appeared after the streams existed.
        // Its properties are in by now, so the previous default is learned and this sink's is set.
        if (id == PW_ID_CORE && seq == self->lateMetadataSync && self->metadata != nullptr) {
            self->lateMetadataSync = -1;
            self->owner->LearnPreviousDefault();
            self->owner->MakeDefault();
            return;
        }
        if (id != PW_ID_CORE || seq != self->pendingSync) return;
        if (self->step == 1 && self->metadata != nullptr) {
            self->NextStep();
        } else if (self->step <= 2) {
            self->step = 3;
            self->owner->CreateStreams();
        } else {
            self->ready = true;  // the sync End() waits for
        }
    }

    static void OnCoreError(void* data, uint32_t id, int, int res, const char*) {
        auto* self = static_cast<PipeWireConnection*>(data);
        // EPIPE on the core means the daemon is gone. Drop runs from the Qt loop after this
        // callback returns, because it destroys the connection whose listener is running; lost
        // keeps it from being queued twice.
        if (id == PW_ID_CORE && res == -EPIPE && !self->lost) {
            self->lost = true;
            QTimer::singleShot(0, self->owner, [owner = self->owner] { owner->Drop(); });
        }
    }

    static void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        auto* self = static_cast<PipeWireConnection*>(data);
        // Only metadata globals with properties matter. The first named settings and the first
        // named default are bound, and any later ones are ignored.
        if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || props == nullptr) return;
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name != nullptr && std::strcmp(name, "settings") == 0 && self->settings == nullptr) {
            self->settings = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->settings == nullptr) return;
            self->settingsId = id;
            pw_metadata_add_listener(self->settings, &self->settingsListener, &kSettingsEvents, self);
            return;
        }
        if (self->metadata != nullptr || name == nullptr || std::strcmp(name, "default") != 0) return;
        self->metadata =
            static_cast<pw_metadata*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (self->metadata == nullptr) return;
        self->metadataId = id;
        pw_metadata_add_listener(self->metadata, &self->metadataListener, &kMetadataEvents, self);
        // A default metadata that arrives after the streams exist gets its own sync, handled in
        // OnCoreDone.
        if (self->step == 3) self->lateMetadataSync = pw_core_sync(self->core, PW_ID_CORE, 0);
    }

    static void OnGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<PipeWireConnection*>(data);
        // When a bound metadata global goes away its proxy is dropped, so MakeDefault and
        // RestoreDefault then do nothing.
        if (self->settings != nullptr && id == self->settingsId) {
            spa_hook_remove(&self->settingsListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->settings));
            self->settings = nullptr;
        }
        if (self->metadata == nullptr || id != self->metadataId) return;
        spa_hook_remove(&self->metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->metadata));
        self->metadata = nullptr;
    }

    static int OnProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
        auto* self = static_cast<PipeWireConnection*>(data);
        // Only properties of the core subject are kept. The raw JSON values are stored, and
        // JsonName extracts the node name when it is needed.
        if (subject != PW_ID_CORE) return 0;
        if (key == nullptr) {  // everything removed
            self->configured.clear();
            self->effective.clear();
        } else if (std::strcmp(key, kConfiguredKey) == 0) {
            self->configured = value != nullptr ? value : "";
        } else if (std::strcmp(key, kDefaultKey) == 0) {
            self->effective = value != nullptr ? value : "";
        }
        return 0;
    }

    // The graph's rate from its clock settings, until a format tells it.
    static int OnSettingsProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
        auto* self = static_cast<PipeWireConnection*>(data);
        if (subject != PW_ID_CORE || key == nullptr) return 0;
        // A missing or non-numeric value reads as 0.
        const int32_t number = value != nullptr ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
        if (std::strcmp(key, "clock.rate") == 0)
            self->clockRate = number;
        else if (std::strcmp(key, "clock.force-rate") == 0)
            self->forcedRate = number;
        else
            return 0;
        // Example: clock.rate 48000 with force-rate 0 gives 48000, and force-rate 44100 gives
        // 44100. graphRate_ is set only while it is still 0, since after the first format OnFormat
        // decides the rate.
        const int32_t rate = self->forcedRate > 0 ? self->forcedRate : self->clockRate;
        if (self->owner->graphRate_ == 0 && rate > 0) {
            self->owner->graphRate_ = rate;
            emit self->owner->rateChanged(rate);
        }
        return 0;
    }

    static void OnCaptureState(void* data, pw_stream_state old, pw_stream_state state, const char*) {
        auto* self = static_cast<PipeWireConnection*>(data);
        if (old == PW_STREAM_STATE_STREAMING && state == PW_STREAM_STATE_PAUSED && self->owner->graphRate_ > 0)
            emit self->owner->rateChanged(self->owner->graphRate_);  // idle: a fresh chain for the next sound
        // Paused and streaming both count as connected. MakeDefault does nothing after its first
        // success, the stored latency is sent again, and connectionChanged(true) is emitted on
        // each such transition.
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            self->owner->MakeDefault();
            self->owner->ReportLatency(self->owner->latency_);
            emit self->owner->connectionChanged(true);
        } else if (state == PW_STREAM_STATE_ERROR && !self->lost) {
            self->lost = true;
            QTimer::singleShot(0, self->owner, [owner = self->owner] { owner->Drop(); });
        }
    }

    static void OnFormat(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireConnection*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) return;
        spa_audio_info_raw info{};
        if (spa_format_audio_raw_parse(param, &info) < 0) return;
        // Registered for both streams. rateChanged is emitted when the rate differs from the known
        // one, or on the first format of each connection even at the same rate, so a reconnect
        // still announces the rate once.
        if (static_cast<int32_t>(info.rate) != self->owner->graphRate_ || self->owner->freshConnection_) {
            self->owner->freshConnection_ = false;
            self->owner->graphRate_ = static_cast<int32_t>(info.rate);
            emit self->owner->rateChanged(self->owner->graphRate_);
        }
    }

    // PipeWire's data thread, where both streams' callbacks run, one after
    // the other: the sink's block goes through the chain into `processed`,
    // from which the playback stream takes what its cycle asks for. The
    // playback runs first in a cycle (nothing links into it), so it plays
    // the previous cycle's block: one quantum of latency, and when the
    // quantum changes no frame is lost or played twice.
    static void OnCapture(void* data) {
        auto* self = static_cast<PipeWireConnection*>(data);
        const uint64_t begin = NowNanoseconds();
        pw_buffer* in = pw_stream_dequeue_buffer(self->capture);
        if (in == nullptr) return;
        spa_buffer* ib = in->buffer;
        uint32_t frames = 0;
        if (ib->n_datas >= 2) {
            uint32_t leftFrames, rightFrames;
            const float* inLeft = Plane(ib->datas[0], true, &leftFrames);
            const float* inRight = Plane(ib->datas[1], true, &rightFrames);
            frames = std::min(leftFrames, rightFrames);
            // Processed in pieces of at most 1024 frames, the scratch size, so a 2048-frame block
            // runs the processor twice.
            for (uint32_t done = 0; done < frames;) {
                const uint32_t count = std::min(frames - done, kScratchFrames);
                self->processor->Process(inLeft + done, inRight + done, self->scratch[0], self->scratch[1], count);
                // Full (the playback has stopped taking): the oldest go.
                const int32_t room = kRingFrames - self->processed.size();
                // Example: with 24000 frames held and 1024 new, room is 576, so the oldest 448 are
                // discarded first.
                if (static_cast<int32_t>(count) > room) self->processed.discard(static_cast<int32_t>(count) - room);
                // The ring stores frames interleaved left then right; each run written starts at
                // frame at of the chunk.
                self->processed.append(static_cast<int32_t>(count), [&](float* run, int32_t n, int32_t at) {
                    for (int32_t i = 0; i < n; ++i) {
                        run[2 * i] = self->scratch[0][at + i];
                        run[2 * i + 1] = self->scratch[1][at + i];
                    }
                });
                done += count;
            }
        }
        pw_stream_queue_buffer(self->capture, in);
        // These counters are relaxed atomics written only on this thread and read in the
        // destructor's report, so the separate load and store of the worst time need no stronger
        // order.
        self->owner->callbackFrames_.store(frames, std::memory_order_relaxed);
        // Nanoseconds spent in this callback. The slow test below compares spent × 48000 with
        // frames × 250000000 to avoid division. Example: 1024 frames last about 21.3 ms at 48000
        // Hz, so a quarter is 5.33 ms; 6 ms spent gives 2.88e11 against 2.56e11, which counts as
        // slow.
        const uint64_t spent = NowNanoseconds() - begin;
        if (spent > self->owner->worstCallback_.load(std::memory_order_relaxed)) {
            self->owner->worstCallback_.store(spent, std::memory_order_relaxed);
            // The index is the number of callbacks before this one, so the first callback is
            // number 0.
            self->owner->worstCallbackIndex_.store(self->owner->callbacks_.load(std::memory_order_relaxed),
                                                   std::memory_order_relaxed);
        }
        self->owner->callbacks_.fetch_add(1, std::memory_order_relaxed);
        // Over a quarter of the quantum's time at 48000 Hz.
        if (spent * 48000u > static_cast<uint64_t>(frames) * 250000000ull)
            self->owner->slowCallbacks_.fetch_add(1, std::memory_order_relaxed);
    }

    static void OnPlayback(void* data) {
        auto* self = static_cast<PipeWireConnection*>(data);
        pw_buffer* out = pw_stream_dequeue_buffer(self->playback);
        if (out == nullptr) return;
        spa_buffer* ob = out->buffer;
        uint32_t frames = 0;
        if (ob->n_datas >= 2) {
            uint32_t leftFrames, rightFrames;
            float* outLeft = Plane(ob->datas[0], false, &leftFrames);
            float* outRight = Plane(ob->datas[1], false, &rightFrames);
            frames = std::min(leftFrames, rightFrames);
            // Writes no more than the stream requested when it asks for fewer frames than the
            // buffer holds.
            if (out->requested > 0 && out->requested < frames) frames = static_cast<uint32_t>(out->requested);
            // Short only at the start and when the quantum grows: silence first.
            const int32_t have = std::min(self->processed.size(), static_cast<int32_t>(frames));
            // Example: 1024 frames asked with 256 in the ring gives 768 zeros followed by the 256
            // frames.
            const uint32_t gap = frames - static_cast<uint32_t>(have);
            for (uint32_t i = 0; i < gap; ++i) outLeft[i] = outRight[i] = 0.0f;
            // Consumed frames are deinterleaved into the two planes after the silent gap.
            self->processed.consume(have, [&](const float* run, int32_t n, int32_t at) {
                for (int32_t i = 0; i < n; ++i) {
                    outLeft[gap + at + i] = run[2 * i];
                    outRight[gap + at + i] = run[2 * i + 1];
                }
            });
        }
        // Every plane's chunk gets the written size, which is 0 frames when the buffer had fewer
        // than two planes.
        for (uint32_t i = 0; i < ob->n_datas; ++i) {
            if (ob->datas[i].chunk == nullptr) continue;
            ob->datas[i].chunk->offset = 0;
            ob->datas[i].chunk->stride = sizeof(float);
            ob->datas[i].chunk->size = frames * sizeof(float);
        }
        pw_stream_queue_buffer(self->playback, out);
    }

    static const pw_core_events kCoreEvents;
    static const pw_registry_events kRegistryEvents;
    static const pw_metadata_events kMetadataEvents;
    static const pw_metadata_events kSettingsEvents;
    static const pw_stream_events kCaptureEvents;
    static const pw_stream_events kPlaybackEvents;
};

namespace {
// The event tables are filled by functions, so unused callbacks stay null and each version field
// is set; the static members below are built from them once.
pw_core_events CoreEvents() {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = PipeWireConnection::OnCoreDone;
    events.error = PipeWireConnection::OnCoreError;
    return events;
}
pw_registry_events RegistryEvents() {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = PipeWireConnection::OnGlobal;
    events.global_remove = PipeWireConnection::OnGlobalRemove;
    return events;
}
pw_metadata_events MetadataEvents() {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = PipeWireConnection::OnProperty;
    return events;
}
pw_metadata_events SettingsEvents() {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = PipeWireConnection::OnSettingsProperty;
    return events;
}
pw_stream_events CaptureEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = PipeWireConnection::OnCaptureState;
    events.param_changed = PipeWireConnection::OnFormat;
    events.process = PipeWireConnection::OnCapture;
    return events;
}
pw_stream_events PlaybackEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = PipeWireConnection::OnFormat;  // linked first, so it knows the rate first
    events.process = PipeWireConnection::OnPlayback;
    return events;
}
}  // namespace

const pw_core_events PipeWireConnection::kCoreEvents = CoreEvents();
const pw_registry_events PipeWireConnection::kRegistryEvents = RegistryEvents();
const pw_metadata_events PipeWireConnection::kMetadataEvents = MetadataEvents();
const pw_metadata_events PipeWireConnection::kSettingsEvents = SettingsEvents();
const pw_stream_events PipeWireConnection::kCaptureEvents = CaptureEvents();
const pw_stream_events PipeWireConnection::kPlaybackEvents = PlaybackEvents();

PipeWireSink::PipeWireSink(SinkProcessor& processor, Options options, QObject* parent)
    : QObject(parent), processor_(processor), options_(std::move(options)) {
    // A plain loop rather than a thread loop, driven from Qt's main thread by the notifier below.
    loop_ = pw_loop_new(nullptr);
    // client-rt.conf: the data thread gets real-time priority where allowed.
    context_ = pw_context_new(loop_, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // The loop is entered here for the sink's whole life and left only in the destructor.
    pw_loop_enter(loop_);
    notifier_ = std::make_unique<QSocketNotifier>(pw_loop_get_fd(loop_), QSocketNotifier::Read);
    // A zero timeout: each wake-up handles what is pending and returns without blocking Qt.
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { pw_loop_iterate(loop_, 0); });
    // Single shot: each failure or loss arms just one more attempt.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PipeWireSink::TryConnect);
}

PipeWireSink::~PipeWireSink() {
    // End runs first, so the streams are gone and the default restored before the report is
    // printed and the loop is torn down.
    End();
    // With BRIMWELL_TIMING set in the environment, the data thread's counters are printed to
    // stderr once.
    if (std::getenv("BRIMWELL_TIMING") != nullptr)
        std::fprintf(stderr,
                     "brimwell: %llu processing callbacks, the last of %u frames, the longest %.1f us (number %llu), "
                     "%llu over a quarter of their quantum at 48000 Hz\n",
                     static_cast<unsigned long long>(callbacks_.load()), callbackFrames_.load(),
                     static_cast<double>(worstCallback_.load()) / 1000.0,
                     static_cast<unsigned long long>(worstCallbackIndex_.load()),
                     static_cast<unsigned long long>(slowCallbacks_.load()));
    // The notifier goes before the loop it watches is left and destroyed.
    notifier_.reset();
    pw_loop_leave(loop_);
    // context_ is null if pw_context_new failed, and TryConnect then never connects.
    if (context_ != nullptr) pw_context_destroy(context_);
    pw_loop_destroy(loop_);
}

// True only at step 3. End's closing sync moves the step to 4, so a connection being shut down no
// longer counts as connected.
bool PipeWireSink::connected() const { return connection_ != nullptr && connection_->step == 3 && !connection_->lost; }

void PipeWireSink::Begin() {
    // Clears the flag that End sets, so a sink can be begun again after End.
    ending_ = false;
    TryConnect();
}

void PipeWireSink::TryConnect() {
    // Ignored while a connection exists, while ending, or when there is no context.
    if (connection_ != nullptr || ending_ || context_ == nullptr) return;
    pw_core* core = pw_context_connect(context_, nullptr, 0);
    // No daemon yet: another attempt follows in 500 ms.
    if (core == nullptr) {
        retry_.start(kRetryMilliseconds);
        return;
    }
    connection_ = std::make_unique<PipeWireConnection>();
    // Makes the first format of this connection announce the rate even when it equals the previous
    // rate.
    freshConnection_ = true;
    PipeWireConnection& c = *connection_;
    c.owner = this;
    c.processor = &processor_;
    c.core = core;
    pw_core_add_listener(core, &c.coreListener, &PipeWireConnection::kCoreEvents, &c);
    c.registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(c.registry, &c.registryListener, &PipeWireConnection::kRegistryEvents, &c);
    // Step 1: the registry's globals, bound as they are listed, are all in by the time this sync
    // is done.
    c.NextStep();
}

void PipeWireSink::Drop() {
    if (connection_ == nullptr) return;
    connection_.reset();
    madeDefault_ = false;  // the metadata went with the daemon
    emit connectionChanged(false);
    // Only a sink that is not ending tries again.
    if (!ending_) retry_.start(kRetryMilliseconds);
}

void PipeWireSink::LearnPreviousDefault() {
    PipeWireConnection& c = *connection_;
    // Learned once per sink, because previousKnown_ survives Drop; a reconnect keeps the default
    // from before the first connection.
    if (previousKnown_ || c.metadata == nullptr) return;
    // Ours may still be configured after a crash: then there is nothing to restore.
    previousConfigured_ = JsonName(c.configured) == kNodeName ? std::string() : c.configured;
    const std::string effective = JsonName(c.effective);
    // Example: if configured names speakers and effective names brimwell, the previous sink is
    // speakers, taken from the configured value. If effective names hdmi instead, the previous
    // sink is hdmi.
    previousSinkName_ = effective == kNodeName ? JsonName(previousConfigured_) : effective;
    previousKnown_ = true;
}

void PipeWireSink::CreateStreams() {
    PipeWireConnection& c = *connection_;
    LearnPreviousDefault();
    // An explicit target wins; otherwise the previous default sink's name is used. With neither,
    // no target property is set.
    const std::string target = !options_.target.empty() ? options_.target : previousSinkName_;

    // The capture stream is the sink itself: a virtual Audio/Sink node named brimwell, in the same
    // node group and link group as the output.
    c.capture = pw_stream_new(c.core, kNodeName,
                              pw_properties_new(PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, kNodeName,
                                                PW_KEY_NODE_DESCRIPTION, "Brimwell", PW_KEY_NODE_GROUP, kLinkGroup,
                                                PW_KEY_NODE_LINK_GROUP, kLinkGroup, PW_KEY_NODE_VIRTUAL, "true",
                                                SPA_KEY_AUDIO_POSITION, "[ FL FR ]", nullptr));
    // The output stream is marked passive and its channels are left unremixed.
    pw_properties* playbackProps =
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", PW_KEY_NODE_NAME, "brimwell.output",
                          PW_KEY_NODE_DESCRIPTION, "Brimwell output", PW_KEY_NODE_GROUP, kLinkGroup,
                          PW_KEY_NODE_LINK_GROUP, kLinkGroup, PW_KEY_NODE_PASSIVE, "true", PW_KEY_MEDIA_ROLE, "DSP",
                          SPA_KEY_AUDIO_POSITION, "[ FL FR ]", "stream.dont-remix", "true", nullptr);
    if (!target.empty()) pw_properties_set(playbackProps, PW_KEY_TARGET_OBJECT, target.c_str());
    c.playback = pw_stream_new(c.core, "brimwell.output", playbackProps);
    // If either stream cannot be made, the connection is marked lost and dropped from the Qt loop,
    // which arms a retry.
    if (c.capture == nullptr || c.playback == nullptr) {
        c.lost = true;
        QTimer::singleShot(0, this, [this] { Drop(); });
        return;
    }
    pw_stream_add_listener(c.capture, &c.captureListener, &PipeWireConnection::kCaptureEvents, &c);
    pw_stream_add_listener(c.playback, &c.playbackListener, &PipeWireConnection::kPlaybackEvents, &c);

    uint8_t buffer[1024];
    // RT_PROCESS runs the process callbacks on the data thread, and MAP_BUFFERS gives them mapped
    // data pointers.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* playbackFormat[1] = {StereoFormat(&builder)};
    // Playback is connected first. The buffer is reinitialised for the capture format only after
    // the first format has been passed to pw_stream_connect.
    pw_stream_connect(c.playback, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, playbackFormat, 1);
    builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* captureFormat[1] = {StereoFormat(&builder)};
    pw_stream_connect(c.capture, PW_DIRECTION_INPUT, PW_ID_ANY, flags, captureFormat, 1);
}

void PipeWireSink::MakeDefault() {
    // Does nothing when the option is off, when it was already done on this connection, or without
    // the default metadata. Otherwise it writes the configured key naming this node.
    if (!options_.makeDefault || madeDefault_ || connection_ == nullptr || connection_->metadata == nullptr) return;
    pw_metadata_set_property(connection_->metadata, PW_ID_CORE, kConfiguredKey, "Spa:String:JSON", kOurDefault);
    madeDefault_ = true;
}

void PipeWireSink::RestoreDefault() {
    PipeWireConnection& c = *connection_;
    // Only undoes a default this sink set, and clears madeDefault_ first so the restore runs once.
    if (!madeDefault_ || c.metadata == nullptr) return;
    madeDefault_ = false;
    if (JsonName(c.configured) != kNodeName) return;  // someone chose another since
    // An empty previous value removes the key, as when no default was configured before; otherwise
    // the old JSON is written back unchanged.
    if (previousConfigured_.empty())
        pw_metadata_set_property(c.metadata, PW_ID_CORE, kConfiguredKey, nullptr, nullptr);
    else
        pw_metadata_set_property(c.metadata, PW_ID_CORE, kConfiguredKey, "Spa:String:JSON",
                                 previousConfigured_.c_str());
}

void PipeWireSink::End() {
    ending_ = true;
    retry_.stop();
    if (connection_ == nullptr) return;
    // The closing steps run only on a live connection that finished its steps; otherwise the
    // connection is just destroyed.
    if (!connection_->lost && connection_->step == 3) {
        RestoreDefault();
        // Tear the streams down first so the default moves off our node, then
        // wait for the daemon to have taken both.
        PipeWireConnection& c = *connection_;
        if (c.capture != nullptr) pw_stream_disconnect(c.capture);
        if (c.playback != nullptr) pw_stream_disconnect(c.playback);
        // Step 4: the done event for this sync sets ready.
        c.NextStep();
        // Blocks the caller for at most 1000 ms, iterating the loop with 50 ms waits, until the
        // connection is ready or lost.
        QElapsedTimer waited;
        waited.start();
        while (!c.ready && !c.lost && waited.elapsed() < 1000) pw_loop_iterate(loop_, 50);
    }
    connection_.reset();
}

void PipeWireSink::ReportLatency(int32_t frames) {
    // The value is kept even without a stream, so OnCaptureState sends it once the capture stream
    // is paused or streaming.
    latency_ = frames;
    if (connection_ == nullptr || connection_->capture == nullptr || connection_->lost) return;
    // The node's processing latency, where the stream takes it (newer
    // PipeWire), and the input port's latency, which PipeWire 0.3 shows on
    // the sink's input ports: what lies between them and the speakers.
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_process_latency_info process{};
    // The latency is given in frames through the rate fields, not as a time, and the port's
    // minimum and maximum are the same.
    process.rate = static_cast<uint32_t>(frames);
    spa_latency_info port = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    port.min_rate = port.max_rate = static_cast<uint32_t>(frames);
    const spa_pod* params[2] = {spa_process_latency_build(&builder, SPA_PARAM_ProcessLatency, &process),
                                spa_latency_build(&builder, SPA_PARAM_Latency, &port)};
    // Both params go to the capture stream, which is the sink node.
    pw_stream_update_params(connection_->capture, params, 2);
}
