#include "platform/audio/linux/PulseAudioDevice.h"

#include "platform/audio/linux/LinuxAudio.h"
#include "platform/audio/linux/StreamClock.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace wenmar::platform::linux_ {

namespace {

constexpr const char* kDomain = "wenmar.audio.pulse";
// Target for speech over a desktop speaker. The server keeps about half of it in the sink,
// so our own queue is about half: at 40 ms a busy desktop let it run dry many times a
// sentence.
constexpr pa_usec_t kOutputLatency = 80000;
constexpr pa_usec_t kOutputRequest = 10000;
constexpr int kTimingAsks = 50;  // asks for a new stream's first timing before it counts as given
constexpr pa_usec_t kInputFragment = 10000;
constexpr uint32_t kMaxInputChannels = 8;
// The longest the caller's thread waits on the server for any one step: a stalled
// server must not freeze her.
constexpr double kServerWaitSeconds = 2.0;

// Seconds that do not jump when the wall clock is set, so they serve for deadlines and stream
// times alike.
double monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // the clock of g_get_monotonic_time, so of Loop::now()
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Reads the context's last error, so it has to be called before the context is closed or another
// call replaces the code.
AudioError pulseError(pa_context* ctx, const char* what) {
    int code = ctx ? pa_context_errno(ctx) : PA_ERR_UNKNOWN;
    return AudioError{kDomain, code, std::string(what) + ": " + pa_strerror(code)};
}

// Holds the main loop's lock: every libpulse call outside its own callbacks needs it.
class LoopLock {
public:
    // Not for use inside a callback: the loop's thread already holds the lock there, and libpulse
    // forbids taking it again.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

struct PulseAudioDevice::State {
    PulseOptions options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    pa_stream* play = nullptr;
    pa_stream* rec = nullptr;
    AudioDeviceClient* client = nullptr;
    pa_sample_spec playSpec{};
    pa_sample_spec recSpec{};
    size_t playFrameBytes = 0, recFrameBytes = 0;
    int64_t written = 0, read = 0;
    StreamClock playClock, recClock;
    bool failureReported = false;
    bool playCorked = false;
    bool timingPending = false;  // the first timing of the output stream is asked for
    int timingAsks = 0;
    // The input stream's timing is taken after its first samples came: until then its
    // latency is read from the server's answer to an earlier moment.
    bool inputTimed = false, inputTimingAsked = false;
    int inputTimingAsks = 0;
    AudioFormat lastInput;
    std::string inputSource;  // the source lastInput belongs to

    ~State() {
        if (!loop) return;
        {
            // The lock has to be released before the loop is stopped: stopping joins the loop's
            // thread, which needs the lock to finish. Streams close before the context they belong
            // to.
            LoopLock lock(loop);
            closeStreams();
            closeContext();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // ---- on the main thread, with the lock ----

    static void closeStream(pa_stream*& s) {
        if (!s) return;
        // Callbacks come off first, so that disconnecting does not call back into State. The
        // pointer is taken by reference and nulled, which makes a second close harmless.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    void closeStreams() {
        closeStream(play);
        closeStream(rec);
        client = nullptr;
    }

    void closeContext() {
        if (!ctx) return;
        // Without this, our own disconnect would reach onContextState as if the server had gone.
        pa_context_set_state_callback(ctx, nullptr, nullptr);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        ctx = nullptr;
    }

    // Waits (lock held) until done() holds, at most kServerWaitSeconds: a timer of the
    // loop's own wakes the wait when the server never answers. False on time-out.
    template <class Done>
    bool waitFor(Done done) {
        // Nothing to wait for, so no timer is made.
        if (done()) return true;
        const double deadline = monotonicNow() + kServerWaitSeconds;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval tv{};
        pa_gettimeofday(&tv);
        // The timer fires 1 ms after the deadline, at 2001000 µs for 2 s. If it came before the
        // deadline, the loop below would go back to sleep with no timer left to wake it.
        pa_timeval_add(&tv, pa_usec_t(kServerWaitSeconds * 1e6) + 1000);
        auto wake = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0);
        };
        pa_time_event* timer = api->time_new(api, &tv, wake, loop);
        bool ok = true;
        // Any callback's signal ends a wait, so the condition is tested again after each one.
        while (!done()) {
            if (monotonicNow() >= deadline) {
                ok = false;
                break;
            }
            // Gives up the lock while asleep and takes it back before returning; that is what lets
            // the callbacks run meanwhile.
            pa_threaded_mainloop_wait(loop);
        }
        if (timer) api->time_free(timer);
        return ok;
    }

    // An operation's answer, waited for within the bound; a late one is cancelled.
    bool wait(pa_operation* op) {
        // A null operation means the request could not even be sent.
        if (!op) return false;
        // True means the operation is no longer running, not that it succeeded: one cancelled
        // because the connection died ends the wait too. Callers therefore check what the callback
        // stored.
        const bool ok = waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // After the cancel its callback will not run, which matters because the callback's data
        // lives on the stack of a caller about to return.
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    // Names the code itself, since a server that stays silent sets no error on the context.
    static AudioError timedOut(const char* what) {
        return AudioError{kDomain, PA_ERR_TIMEOUT, std::string(what) + ": " + pa_strerror(PA_ERR_TIMEOUT)};
    }

    // Connects to the server unless connected (main thread, without the lock).
    std::optional<AudioError> ensureContext() {
        // The loop is made on first use and kept across reconnects. If it does not start it is
        // freed and nulled, so that the next call tries again and the destructor leaves it alone.
        if (!loop) {
            loop = pa_threaded_mainloop_new();
            if (!loop) return AudioError{kDomain, PA_ERR_INTERNAL, "cannot make a PulseAudio main loop"};
            pa_threaded_mainloop_set_name(loop, "wenmar-audio");
            if (pa_threaded_mainloop_start(loop) < 0) {
                pa_threaded_mainloop_free(loop);
                loop = nullptr;
                return AudioError{kDomain, PA_ERR_INTERNAL, "cannot start the PulseAudio main loop"};
            }
        }
        // The loop's thread is running from here on, so everything below needs the lock.
        LoopLock lock(loop);
        if (ctx && pa_context_get_state(ctx) == PA_CONTEXT_READY) return std::nullopt;
        closeStreams();  // of a context that went away
        closeContext();
        ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), options.appName.c_str());
        if (!ctx) return AudioError{kDomain, PA_ERR_INTERNAL, "cannot make a PulseAudio context"};
        pa_context_set_state_callback(ctx, &State::onContextState, this);
        // With NOAUTOSPAWN a missing server is an error and is not started. A null name lets
        // libpulse choose the default one.
        if (pa_context_connect(ctx, options.server.empty() ? nullptr : options.server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            // Made before closeContext, which would take the error code away with the context.
            auto err = pulseError(ctx, "cannot connect to the sound server");
            closeContext();
            return err;
        }
        // Ends on ready as well as on failed or terminated, so a refused connection is reported at
        // once and not after the full two seconds.
        const bool answered = waitFor([&] {
            pa_context_state_t st = pa_context_get_state(ctx);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        });
        if (!answered) {
            closeContext();
            return timedOut("cannot connect to the sound server");
        }
        if (pa_context_get_state(ctx) == PA_CONTEXT_READY) return std::nullopt;
        auto err = pulseError(ctx, "cannot connect to the sound server");
        closeContext();
        return err;
    }

    // Waits for a new stream to be ready (with the lock); an error closes it.
    std::optional<AudioError> waitReady(pa_stream*& s, const char* what) {
        // onStreamState signals at each change of state, which wakes this wait.
        const bool answered = waitFor([&] {
            pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (!answered) {
            closeStream(s);
            return timedOut(what);
        }
        if (pa_stream_get_state(s) == PA_STREAM_READY) return std::nullopt;
        auto err = pulseError(ctx, what);
        closeStream(s);
        return err;
    }

    // ---- on the audio thread (libpulse callbacks, lock held) ----

    void reportFailure(const char* what) {
        // A lost server can show up through the context and through both streams; the flag lets
        // just the first report reach the client.
        if (failureReported || !client) return;
        failureReported = true;
        client->deviceFailed(pulseError(ctx, what));
    }

    static void onContextState(pa_context* c, void* self) {
        auto& s = *static_cast<State*>(self);
        pa_context_state_t st = pa_context_get_state(c);
        // While ensureContext connects there are no streams, so a failed connection is told by its
        // return value alone and not through the client.
        if (!PA_CONTEXT_IS_GOOD(st) && (s.play || s.rec)) s.reportFailure("the sound server went away");
        pa_threaded_mainloop_signal(s.loop, 0);
    }

    static void onStreamState(pa_stream* st, void* self) {
        auto& s = *static_cast<State*>(self);
        if (pa_stream_get_state(st) == PA_STREAM_FAILED) s.reportFailure("a sound stream failed");
        pa_threaded_mainloop_signal(s.loop, 0);
    }

    // Seconds, signed: a playback stream that ran dry is behind its own server (what we
    // write next partly falls into the past).
    static double latencyOf(pa_stream* st, pa_usec_t fallback) {
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(st, &usec, &negative) < 0) return double(fallback) / 1e6;
        return negative ? -double(usec) / 1e6 : double(usec) / 1e6;
    }

    // The latency, or nothing while the stream has no timing data from its server yet.
    static std::optional<double> measuredLatency(pa_stream* st) {
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(st, &usec, &negative) < 0) return std::nullopt;
        return negative ? -double(usec) / 1e6 : double(usec) / 1e6;
    }

    // A new stream's first blocks go out with a guessed latency; once the server's timing
    // comes, the client is told the measured one (a call with no frames).
    static void onTiming(pa_stream* st, int success, void* self) {
        auto& s = *static_cast<State*>(self);
        if (st != s.play || !s.client) return;
        const auto latency = success ? measuredLatency(st) : std::nullopt;
        if (!latency) {
            if (++s.timingAsks < kTimingAsks)
                if (pa_operation* op = pa_stream_update_timing_info(st, &State::onTiming, &s)) pa_operation_unref(op);
            return;
        }
        s.timingPending = false;
        OutputTiming timing;
        timing.presentationTime = s.playClock.timeOf(s.written, monotonicNow() + *latency, s.playSpec.rate);
        timing.playedFrames = s.written - int64_t(std::llround(std::max(*latency, 0.0) * s.playSpec.rate));
        s.client->renderOutput(nullptr, 0, timing);
    }

    // The input stream's first timing taken while its samples flow.
    static void onInputTiming(pa_stream* st, int success, void* self) {
        auto& s = *static_cast<State*>(self);
        if (st != s.rec) return;
        if (success && measuredLatency(st)) {
            s.inputTimed = true;
            return;
        }
        if (++s.inputTimingAsks < kTimingAsks)
            if (pa_operation* op = pa_stream_update_timing_info(st, &State::onInputTiming, &s)) pa_operation_unref(op);
    }

    static void onWrite(pa_stream* st, size_t nbytes, void* self) {
        auto& s = *static_cast<State*>(self);
        if (!s.client) return;
        const size_t fb = s.playFrameBytes;
        while (nbytes >= fb) {
            void* data = nullptr;
            size_t n = nbytes;
            if (pa_stream_begin_write(st, &data, &n) < 0 || !data) return;
            n -= n % fb;
            if (n == 0) {
                pa_stream_cancel_write(st);
                return;
            }
            const uint32_t frames = uint32_t(n / fb);
            // Every frame keeps its moment: the stream never pauses (no prebuffering), so
            // frame k is heard at the start plus k frames, also after it ran dry, and the
            // echo keeps its place against what we wrote.
            const auto measured = measuredLatency(st);
            const double latency = measured ? *measured : double(kOutputLatency) / 1e6;
            const double now = monotonicNow();
            OutputTiming timing;
            timing.measured = measured.has_value();
            if (!measured && !s.timingPending) {
                s.timingPending = true;
                s.timingAsks = 0;
                if (pa_operation* op = pa_stream_update_timing_info(st, &State::onTiming, &s)) pa_operation_unref(op);
            }
            timing.presentationTime = s.playClock.timeOf(s.written, now + latency, s.playSpec.rate);
            timing.playedFrames = s.written - int64_t(std::llround(std::max(latency, 0.0) * s.playSpec.rate));
            s.client->renderOutput(static_cast<float*>(data), frames, timing);
            if (pa_stream_write(st, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            s.written += frames;
            nbytes -= n;
        }
        if (s.playCorked) {  // started corked so that the first request is in before it plays
            s.playCorked = false;
            if (pa_operation* op = pa_stream_cork(st, 0, nullptr, nullptr)) pa_operation_unref(op);
        }
    }

    // A source asleep when the stream was made (an idle sink's monitor, a card waking up)
    // sends its first samples late, while the stream's clock has run on from the server's
    // last answer before them: its latency then reads too old by that much, for up to the
    // next timing update (seconds). So the first samples ask for a new timing, and until
    // it comes they count as just captured: older only than what is queued behind them.
    static void onRead(pa_stream* st, size_t, void* self) {
        auto& s = *static_cast<State*>(self);
        while (size_t queued = pa_stream_readable_size(st)) {
            if (queued == size_t(-1)) return;
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(st, &data, &n) < 0 || n == 0) return;
            if (data && s.client && n >= s.recFrameBytes) {
                if (!s.inputTimingAsked) {
                    s.inputTimingAsked = true;
                    if (pa_operation* op = pa_stream_update_timing_info(st, &State::onInputTiming, &s)) pa_operation_unref(op);
                }
                const double latency = s.inputTimed ? std::max(latencyOf(st, 0), 0.0)
                                                    : double(queued / s.recFrameBytes) / s.recSpec.rate;
                const uint32_t frames = uint32_t(n / s.recFrameBytes);
                const double at = s.recClock.timeOf(s.read, monotonicNow() - latency, s.recSpec.rate);
                s.client->deliverInput(static_cast<const float*>(data), frames, at);
                s.read += frames;
            }
            if (!data && s.client) s.client->inputSkipped();
            pa_stream_drop(st);  // a hole (no data) is skipped
        }
    }
};

// Does not touch the server; the connection is made by the first call that needs it.
PulseAudioDevice::PulseAudioDevice(PulseOptions options) : s_(std::make_unique<State>()) {
    s_->options = std::move(options);
}

// Defined here because State is an incomplete type in the header.
PulseAudioDevice::~PulseAudioDevice() = default;

// Comes from the options without asking the server, which converts to whatever the sink uses.
AudioFormat PulseAudioDevice::outputFormat() {
    return AudioFormat{s_->options.outputRate, s_->options.outputChannels, SampleType::Float32, true};
}

AudioFormat PulseAudioDevice::inputFormat() {
    if (s_->ensureContext()) return {};
    LoopLock lock(s_->loop);
    s_->lastInput = {};
    s_->inputSource.clear();
    struct Query {
        State* s;
        std::string name;
        pa_sample_spec spec{};
        bool found = false;
        bool monitor = false;
        std::string other;  // the first source that is no monitor
        pa_sample_spec otherSpec{};
    } q{s_.get(), s_->options.source, {}, false, false, {}, {}};
    const bool chosen = !q.name.empty();
    if (!chosen) {
        auto onServer = [](pa_context*, const pa_server_info* info, void* ud) {
            auto& q = *static_cast<Query*>(ud);
            if (info && info->default_source_name) q.name = info->default_source_name;
            pa_threaded_mainloop_signal(q.s->loop, 0);
        };
        if (!s_->wait(pa_context_get_server_info(s_->ctx, onServer, &q))) return {};
    }
    auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* ud) {
        auto& q = *static_cast<Query*>(ud);
        if (info && !eol) {
            q.spec = info->sample_spec;
            q.found = true;
            q.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        }
        pa_threaded_mainloop_signal(q.s->loop, 0);
    };
    if (!q.name.empty() && !s_->wait(pa_context_get_source_info_by_name(s_->ctx, q.name.c_str(), onSource, &q)))
        return {};
    // Without a microphone the server's default source is what the speakers play (her own
    // voice included): only a source asked for by name may be a monitor.
    if (!chosen && (!q.found || q.monitor)) {
        auto onAny = [](pa_context*, const pa_source_info* info, int eol, void* ud) {
            auto& q = *static_cast<Query*>(ud);
            if (info && !eol && q.other.empty() && info->monitor_of_sink == PA_INVALID_INDEX && info->name) {
                q.other = info->name;
                q.otherSpec = info->sample_spec;
            }
            if (eol) pa_threaded_mainloop_signal(q.s->loop, 0);
        };
        if (!s_->wait(pa_context_get_source_info_list(s_->ctx, onAny, &q))) return {};
        q.found = !q.other.empty();
        q.name = q.other;
        q.spec = q.otherSpec;
    }
    if (!q.found || q.spec.rate == 0 || q.spec.channels == 0) return {};
    s_->inputSource = q.name;
    s_->lastInput = AudioFormat{double(q.spec.rate), std::min<uint32_t>(q.spec.channels, kMaxInputChannels), SampleType::Float32, true};
    return s_->lastInput;
}

std::optional<AudioError> PulseAudioDevice::startOutput(AudioDeviceClient& client) {
    if (auto err = s_->ensureContext()) return err;
    auto& s = *s_;
    LoopLock lock(s.loop);
    State::closeStream(s.play);
    s.playSpec = pa_sample_spec{PA_SAMPLE_FLOAT32LE, uint32_t(s.options.outputRate), uint8_t(s.options.outputChannels)};
    if (!pa_sample_spec_valid(&s.playSpec)) return AudioError{kDomain, PA_ERR_INVALID, "unusable output format"};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, s.playSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    s.play = pa_stream_new(s.ctx, "output", &s.playSpec, &map);
    if (!s.play) return pulseError(s.ctx, "cannot make the output stream");
    s.playFrameBytes = pa_frame_size(&s.playSpec);
    s.client = &client;
    s.failureReported = false;
    s.written = 0;
    s.playCorked = true;
    s.timingPending = false;
    s.playClock.restart();
    pa_stream_set_state_callback(s.play, &State::onStreamState, &s);
    pa_stream_set_write_callback(s.play, &State::onWrite, &s);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kOutputLatency, &s.playSpec));
    attr.prebuf = 0;
    attr.minreq = uint32_t(pa_usec_to_bytes(kOutputRequest, &s.playSpec));
    attr.fragsize = uint32_t(-1);
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_START_CORKED);
    const char* sink = s.options.sink.empty() ? nullptr : s.options.sink.c_str();
    if (pa_stream_connect_playback(s.play, sink, &attr, flags, nullptr, nullptr) < 0) {
        auto err = pulseError(s.ctx, "cannot open the output stream");
        State::closeStream(s.play);
        return err;
    }
    return s.waitReady(s.play, "cannot open the output stream");
}

std::optional<AudioError> PulseAudioDevice::startInput(AudioDeviceClient& client) {
    if (auto err = s_->ensureContext()) return err;
    auto& s = *s_;
    if (!s.lastInput.isValid()) return AudioError{kDomain, PA_ERR_NOENTITY, "no microphone"};
    LoopLock lock(s.loop);
    State::closeStream(s.rec);
    s.recSpec = pa_sample_spec{PA_SAMPLE_FLOAT32LE, uint32_t(s.lastInput.sampleRate), uint8_t(s.lastInput.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, s.recSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    s.rec = pa_stream_new(s.ctx, "input", &s.recSpec, &map);
    if (!s.rec) return pulseError(s.ctx, "cannot make the input stream");
    s.recFrameBytes = pa_frame_size(&s.recSpec);
    s.client = &client;
    s.read = 0;
    s.recClock.restart();
    s.inputTimed = s.inputTimingAsked = false;
    s.inputTimingAsks = 0;
    pa_stream_set_state_callback(s.rec, &State::onStreamState, &s);
    pa_stream_set_read_callback(s.rec, &State::onRead, &s);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(kInputFragment, &s.recSpec));
    // Not monotonic: the stream's clock may step back once the new timing comes.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_NOT_MONOTONIC);
    const char* source = s.inputSource.empty() ? nullptr : s.inputSource.c_str();
    if (pa_stream_connect_record(s.rec, source, &attr, flags) < 0) {
        auto err = pulseError(s.ctx, "cannot open the input stream");
        State::closeStream(s.rec);
        return err;
    }
    return s.waitReady(s.rec, "cannot open the input stream");
}

// Callbacks run with the lock held, so none is under way while the streams close, and the client
// gets no call once this returns. The context stays connected for the next start.
void PulseAudioDevice::stop() {
    if (!s_->loop) return;
    LoopLock lock(s_->loop);
    s_->closeStreams();
}

void PulseAudioDevice::dropQueuedSilence(const std::function<bool()>& onlySilence) {
    if (!s_->loop) return;
    LoopLock lock(s_->loop);
    // Under the loop's lock no write runs: what the server holds is what was asked about.
    if (!s_->play || pa_stream_get_state(s_->play) != PA_STREAM_READY || s_->playCorked) return;
    if (!onlySilence()) return;
    // The server asks for a full buffer again at once; the next frames are heard first.
    if (pa_operation* op = pa_stream_flush(s_->play, nullptr, nullptr)) pa_operation_unref(op);
}

std::unique_ptr<EchoCanceller> PulseAudioDevice::makeEchoCanceller(AudioError& error) {
    return linux_::makeEchoCanceller(s_->options.canceller, error, s_->options.gate);
}

std::unique_ptr<AudioEngine> PulseAudioEngineFactory::makeEngine() {
    // Every engine gets a device of its own, and with it its own loop thread and connection.
    return std::make_unique<AudioEngine>(std::make_unique<PulseAudioDevice>(options_));
}

std::unique_ptr<platform::AudioEngineFactory> makeAudioEngineFactory() {
    return std::make_unique<PulseAudioEngineFactory>();
}

}  // namespace wenmar::platform::linux_
