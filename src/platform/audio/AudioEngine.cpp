#include "platform/audio/AudioEngine.h"

#include "platform/audio/AudioConverter.h"
#include "platform/audio/EchoGate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace wenmar::platform {

namespace {

constexpr uint32_t kMaxBlock = 4096;    // frames handled per step of a callback
constexpr double kRingSeconds = 4.0;    // echo reference kept
// The reference is read on by sample count: the microphone and the output run on the
// sound card's clock, while the time stamps that relate them wander with the load (10 ms
// and more over seconds on a busy desktop) and would move a well-aligned echo. Only a gap
// this large, held this long, lines it up again by time; lost input does at once.
constexpr double kResyncSeconds = 0.05;
constexpr double kResyncHoldSeconds = 1.0;
constexpr double kGapSeconds = 0.001;   // an output stall at least this long is silence in the reference
constexpr const char* kDomain = "wenmar.audio";

AudioFormat standardOf(const AudioFormat& f) { return f.isValid() ? AudioFormat::standard(f.sampleRate, f.channels) : AudioFormat{}; }

// One tap: converts what its node puts out to the tap's format and hands it on in blocks
// of the requested size. Fed by one audio thread; configured only while nothing feeds it.
struct Tap {
    uint32_t size = 0;
    std::optional<AudioFormat> wanted;
    AudioFormat format;
    AudioTapBlock block;
    std::unique_ptr<AudioConverter> converter;
    std::shared_ptr<PcmBuffer> staging, out;
    AudioTime outTime;
    // Frames put into out since the last restart, at the tap's own rate; it becomes the sample
    // time of the next block.
    int64_t position = 0;

    bool configure(const AudioFormat& node) {
        format = wanted ? *wanted : node;
        if (!format.isValid() || !node.isValid()) {
            converter.reset();
            return false;
        }
        converter = std::make_unique<AudioConverter>(node, format);
        converter->reserve(kMaxBlock);
        staging = PcmBuffer::make(format, std::max<uint32_t>(1, converter->maxOutputFrames(kMaxBlock)));
        out = PcmBuffer::make(format, size);
        restart();
        return staging && out;
    }

    void restart() {
        if (out) out->setFrameLength(0);
        if (converter) converter->reset();
        position = 0;
    }

    void feed(const float* const* planar, uint32_t frames, double hostTime) {
        if (!converter || !staging || !out) return;
        // The voice-processing path can deliver more than a block after raising the rate. 10000
        // frames go on as 4096, 4096 and 1808, each with its own start time.
        if (frames > kMaxBlock) {  // the staging buffer holds one block's worth
            const float* part[64];
            const uint32_t channels = std::min<uint32_t>(converter->from().channels, 64);
            for (uint32_t done = 0; done < frames; done += kMaxBlock) {
                for (uint32_t c = 0; c < channels; ++c) part[c] = planar[c] + done;
                feedBlock(part, std::min(kMaxBlock, frames - done), hostTime + double(done) / converter->from().sampleRate);
            }
            return;
        }
        feedBlock(planar, frames, hostTime);
    }

    // Refills a fixed-size block across calls and hands it on when full. With size 1024, 1500
    // frames yield one block and leave 476 behind; the next 548 complete the second. The time is
    // taken when a block gets its first frame, so it still holds when the rest comes in a later
    // call.
    void feedBlock(const float* const* planar, uint32_t frames, double hostTime) {
        staging->setFrameLength(0);
        if (!converter->processPlanar(planar, frames, *staging)) return;
        const uint32_t have = staging->frameLength();
        uint32_t done = 0;
        while (done < have) {
            if (out->frameLength() == 0)
                outTime = AudioTime{hostTime + double(done) / format.sampleRate, true, position, format.sampleRate};
            uint32_t n = std::min(have - done, size - out->frameLength());
            out->copyFrames(*staging, done, out->frameLength(), n);
            out->setFrameLength(out->frameLength() + n);
            done += n;
            position += n;
            if (out->frameLength() == size) {
                // The same buffer is refilled after the block returns, so a receiver that needs
                // the samples later has to copy them.
                block(*out, outTime);
                out->setFrameLength(0);
            }
        }
    }
};

// A device with nothing behind it.
class UnavailableDevice final : public AudioDevice {
public:
    // A valid format lets players be connected, buffers scheduled and mixer taps installed; the
    // error comes only when a stream is started.
    AudioFormat outputFormat() override { return AudioFormat{48000, 2, SampleType::Float32, true}; }
    AudioFormat inputFormat() override { return {}; }
    std::optional<AudioError> startOutput(AudioDeviceClient&) override { return AudioError{kDomain, 1, "no audio device"}; }
    std::optional<AudioError> startInput(AudioDeviceClient&) override { return AudioError{kDomain, 2, "no microphone"}; }
    void stop() override {}
    std::unique_ptr<EchoCanceller> makeEchoCanceller(AudioError& error) override {
        error = AudioError{kDomain, 3, "voice processing is not available"};
        return nullptr;
    }
};

}  // namespace

struct AudioPlayerNode::State {
    struct Item {
        std::shared_ptr<const PcmBuffer> buffer;  // in the mixer's format
        uint32_t offset = 0;
        Outcome done;
        int64_t end = -1;  // output frame after its last one, once all of it was mixed
    };
    bool connected = false;
    AudioFormat format;
    bool playing = false;
    std::deque<Item> queue;
    std::unique_ptr<AudioConverter> converter;  // the player's user's thread only
    // The engine stopped or reset: the converter starts afresh with the next buffer (under
    // the engine's lock; the engine may be stopped from another thread than the user's).
    bool converterStale = false;
};

struct AudioEngine::Impl final : AudioDeviceClient {
    using Completion = AudioPlayerNode::Outcome;
    Impl(AudioEngine& e, AudioDevice& d) : engine(e), device(d) {
        deviceOut = device.outputFormat();
        mixFormat = standardOf(deviceOut);
        due.reserve(256);
    }

    AudioEngine& engine;
    AudioDevice& device;
    // Held by what talks to the device (formats, starts, stops, switches), which may wait
    // on the server: calls from two threads take turns. Never taken under `mu` or on the
    // audio thread.
    std::recursive_mutex control;
    mutable std::mutex mu;
    std::atomic<bool> running{false}, failed{false};
    bool prepared = false, inputOpen = false;
    AudioError failure;  // what stopped the device, while `failed`
    AudioFormat deviceOut, mixFormat, deviceIn;
    std::vector<std::shared_ptr<AudioPlayerNode>> players;
    std::shared_ptr<Tap> inputTap, mixerTap;
    std::vector<std::vector<float>> mix;
    std::vector<const float*> mixPtrs;
    std::vector<std::vector<float>> inPlanar;
    std::vector<const float*> inPtrs;
    int64_t rendered = 0;
    // Where the last sound a player gave ends, and the newest count of frames heard: while
    // the first is not past the second, the output stream holds nothing but silence.
    int64_t soundEnd = 0, heard = 0;
    std::vector<Completion> due;

    // Voice processing.
    bool vpOn = false;
    std::unique_ptr<EchoCanceller> canceller;
    std::unique_ptr<EchoGate> gate;  // what the canceller leaves of her voice stays out
    std::unique_ptr<AudioConverter> micConv, refConv;
    std::shared_ptr<PcmBuffer> micStage, refStage, vpOut;
    std::vector<float> micAccum, refBlock, outBlock;
    uint32_t micFill = 0;
    double micAccumTime = 0;
    std::vector<float> ring;
    int64_t refWritten = 0, anchorIndex = 0, readIndex = 0, offSince = -1;
    double anchorTime = 0;
    bool anchorValid = false, readSynced = false;

    // The input node's format for a device input (under the lock).
    AudioFormat nodeFormatFor(const AudioFormat& in) const {
        // The canceller works in mono at its own rate, so with it on, taps see that format and not
        // the microphone's.
        if (vpOn && canceller) return in.isValid() ? AudioFormat::standard(canceller->sampleRate(), 1) : AudioFormat{};
        return standardOf(in);
    }

    // The input node's format now. Asks the device unless the input is open, so it is
    // called without the lock (a device may wait on its audio thread).
    AudioFormat inputNodeFormat() {
        {
            std::lock_guard lock(mu);
            if (inputOpen) return nodeFormatFor(deviceIn);
        }
        const AudioFormat in = device.inputFormat();
        std::lock_guard lock(mu);
        return nodeFormatFor(in);
    }

    void prepare() {
        if (prepared) return;
        const uint32_t ch = std::max<uint32_t>(mixFormat.channels, 1);
        mix.assign(ch, std::vector<float>(kMaxBlock, 0.0f));
        mixPtrs.resize(ch);
        for (uint32_t c = 0; c < ch; ++c) mixPtrs[c] = mix[c].data();
        prepared = true;
    }

    // Sets the reference path up for the current canceller (under the lock, streams closed).
    void configureReference() {
        if (!canceller) return;
        const double rate = canceller->sampleRate();
        const uint32_t fs = canceller->frameSize();
        refConv = std::make_unique<AudioConverter>(mixFormat, AudioFormat::standard(rate, 1));
        refConv->reserve(kMaxBlock);
        refStage = PcmBuffer::make(AudioFormat::standard(rate, 1), std::max<uint32_t>(1, refConv->maxOutputFrames(kMaxBlock)));
        ring.assign(size_t(rate * kRingSeconds), 0.0f);
        refBlock.assign(fs, 0.0f);
        outBlock.assign(fs, 0.0f);
        micAccum.assign(fs, 0.0f);
        refWritten = anchorIndex = readIndex = 0;
        offSince = -1;
        anchorValid = readSynced = false;
        micFill = 0;
        canceller->reset();
        if (gate) gate->reset();
    }

    // Sets the input path up for the device's current input (under the lock, input closed).
    bool configureInput(const AudioFormat& in) {
        deviceIn = in;
        if (!deviceIn.isValid() || deviceIn.channels > 64) return false;
        inPlanar.assign(deviceIn.channels, std::vector<float>(kMaxBlock, 0.0f));
        inPtrs.resize(deviceIn.channels);
        for (uint32_t c = 0; c < deviceIn.channels; ++c) inPtrs[c] = inPlanar[c].data();
        if (vpOn && canceller) {
            const AudioFormat mono = AudioFormat::standard(canceller->sampleRate(), 1);
            micConv = std::make_unique<AudioConverter>(standardOf(deviceIn), mono);
            micConv->reserve(kMaxBlock);
            micStage = PcmBuffer::make(mono, std::max<uint32_t>(1, micConv->maxOutputFrames(kMaxBlock)));
            // One call can also finish a block left over from the last one. With blocks of 160,
            // 100 samples waiting and 1366 new, 9 blocks or 1440 samples come out, more than went
            // in.
            vpOut = PcmBuffer::make(mono, micStage->frameCapacity() + canceller->frameSize());
            configureReference();
        }
        if (inputTap) inputTap->configure(nodeFormatFor(deviceIn));
        return true;
    }

    std::optional<AudioError> openInput() {
        const AudioFormat in = device.inputFormat();
        {
            std::lock_guard lock(mu);
            if (!configureInput(in)) return AudioError{kDomain, 2, "no microphone"};
            // Set before the stream opens, since the device may deliver samples before startInput
            // returns and inputChunk drops them while this is false.
            inputOpen = true;
        }
        if (auto err = device.startInput(*this)) {
            std::lock_guard lock(mu);
            inputOpen = false;
            return err;
        }
        return std::nullopt;
    }

    // Moves every completion of a player out of its queue (under the lock).
    static void drain(AudioPlayerNode::State& s, std::vector<Completion>& into) {
        // The completions are moved out and not called here: one that schedules another buffer
        // would lock mu again, and the mutex is not recursive.
        for (auto& item : s.queue)
            if (item.done) into.push_back(std::move(item.done));
        s.queue.clear();
    }

    static void runAll(std::vector<Completion>& list, bool heard = false) {
        for (auto& f : list) f(heard);
        list.clear();
    }

    // Audio thread: the output stream asks for samples.
    void renderOutput(float* out, uint32_t frames, const OutputTiming& timing) override {
        const uint32_t ch = deviceOut.channels;
        if (failed) {
            std::fill(out, out + size_t(frames) * ch, 0.0f);
            return;
        }
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t n = std::min(kMaxBlock, frames - done);
            OutputTiming t{timing.presentationTime + double(done) / deviceOut.sampleRate, timing.playedFrames};
            renderChunk(out + size_t(done) * ch, n, t);
            done += n;
        }
    }

    void renderChunk(float* out, uint32_t n, const OutputTiming& t) {
        std::shared_ptr<Tap> tap;
        {
            std::lock_guard lock(mu);
            for (auto& m : mix) std::fill(m.begin(), m.begin() + n, 0.0f);
            for (auto& p : players) {
                auto& s = *p->state_;
                while (!s.queue.empty() && s.queue.front().end >= 0 && s.queue.front().end <= t.playedFrames) {
                    if (s.queue.front().done) due.push_back(std::move(s.queue.front().done));
                    s.queue.pop_front();
                }
                if (!s.connected || !s.playing) continue;
                uint32_t w = 0;
                for (auto& item : s.queue) {
                    if (item.end >= 0) continue;
                    const PcmBuffer& b = *item.buffer;
                    const uint32_t take = std::min(n - w, b.frameLength() - item.offset);
                    for (uint32_t c = 0; c < mix.size(); ++c) {
                        const float* src = b.floatChannel(c) + item.offset;
                        float* dst = mix[c].data() + w;
                        for (uint32_t i = 0; i < take; ++i) dst[i] += src[i];
                    }
                    item.offset += take;
                    w += take;
                    if (item.offset >= b.frameLength()) item.end = rendered + w;
                    if (w == n) break;
                }
                if (w > 0) soundEnd = rendered + w;
            }
            heard = std::max(heard, t.playedFrames);
            if (vpOn && canceller && refConv) appendReference(n, t.presentationTime);
            rendered += n;
            tap = mixerTap;
        }
        if (tap) tap->feed(mixPtrs.data(), n, t.presentationTime);
        if (!due.empty()) runAll(due, true);
        const uint32_t ch = deviceOut.channels;
        for (uint32_t c = 0; c < ch; ++c) {
            const float* src = mix[std::min<size_t>(c, mix.size() - 1)].data();
            for (uint32_t i = 0; i < n; ++i) out[size_t(i) * ch + c] = std::clamp(src[i], -1.0f, 1.0f);
        }
    }

    void appendReference(uint32_t n, double presentationTime) {
        refStage->setFrameLength(0);
        if (!refConv->processPlanar(mixPtrs.data(), n, *refStage)) return;
        const double rate = canceller->sampleRate();
        const size_t size = ring.size();
        if (anchorValid) {
            // Heard later than right after the last block: the output stalled (an underrun)
            // and the speaker was silent meanwhile. The reference gets that silence, so the
            // echo keeps its place against it and the canceller need not adapt again.
            const double expected = anchorTime + double(refWritten - anchorIndex) / rate;
            const int64_t gap = std::llround((presentationTime - expected) * rate);
            // At 16000 a gap counts from 16 samples; a block heard 20 ms late adds 320 zeros.
            // Smaller shifts just move the anchor.
            if (gap >= std::llround(kGapSeconds * rate)) {
                // Only the last ring's worth of silence can survive, so a gap of 80000 in a ring
                // of 64000 writes 64000 zeros but still advances the count by 80000.
                const int64_t fill = std::min<int64_t>(gap, int64_t(size));
                for (int64_t i = 0; i < fill; ++i) ring[size_t(refWritten + gap - fill + i) % size] = 0.0f;
                refWritten += gap;
            }
        }
        anchorIndex = refWritten;
        anchorTime = presentationTime;
        anchorValid = true;
        const float* src = refStage->floatChannel(0);
        for (uint32_t i = 0; i < refStage->frameLength(); ++i) ring[size_t(refWritten + i) % size] = src[i];
        refWritten += refStage->frameLength();
    }

    // The reference heard when the microphone block that began at `captureTime` was taken.
    void fetchReference(double captureTime) {
        const uint32_t fs = canceller->frameSize();
        if (!anchorValid) {
            std::fill(refBlock.begin(), refBlock.end(), 0.0f);
            readSynced = false;
            return;
        }
        const double rate = canceller->sampleRate();
        // The output heard a little after the capture: the echo then comes after its reference.
        const int64_t wanted = anchorIndex + std::llround((captureTime - anchorTime + canceller->referenceLead()) * rate);
        if (readSynced && std::llabs(wanted - readIndex) > std::llround(kResyncSeconds * rate)) {
            if (offSince < 0) offSince = readIndex;
            if (readIndex - offSince >= std::llround(kResyncHoldSeconds * rate)) readSynced = false;
        } else {
            offSince = -1;
        }
        if (!readSynced) {
            readIndex = wanted;
            readSynced = true;
            offSince = -1;
        }
        const int64_t size = int64_t(ring.size());
        for (uint32_t i = 0; i < fs; ++i) {
            const int64_t at = readIndex + i;
            refBlock[i] = (at >= 0 && at < refWritten && at >= refWritten - size) ? ring[size_t(at % size)] : 0.0f;
        }
        readIndex += fs;
    }

    // Audio thread: the input stream delivers samples.
    void deliverInput(const float* in, uint32_t frames, double captureTime) override {
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t n = std::min(kMaxBlock, frames - done);
            inputChunk(in + size_t(done) * deviceIn.channels, n, captureTime + double(done) / deviceIn.sampleRate);
            done += n;
        }
    }

    void inputChunk(const float* in, uint32_t n, double captureTime) {
        std::shared_ptr<Tap> tap;
        const float* vpPtr[1] = {nullptr};
        uint32_t vpFrames = 0;
        double vpTime = 0;
        {
            std::lock_guard lock(mu);
            if (!inputOpen) return;
            const uint32_t ch = deviceIn.channels;
            for (uint32_t c = 0; c < ch; ++c) {
                float* dst = inPlanar[c].data();
                for (uint32_t i = 0; i < n; ++i) dst[i] = in[size_t(i) * ch + c];
            }
            tap = inputTap;
            if (vpOn && canceller && micConv) {
                micStage->setFrameLength(0);
                if (!micConv->processPlanar(inPtrs.data(), n, *micStage)) return;
                vpOut->setFrameLength(0);
                const double rate = canceller->sampleRate();
                const uint32_t fs = canceller->frameSize();
                const float* mic = micStage->floatChannel(0);
                float* dst = vpOut->floatChannel(0);
                bool first = true;
                for (uint32_t i = 0; i < micStage->frameLength(); ++i) {
                    if (micFill == 0) micAccumTime = captureTime + double(i) / rate;
                    micAccum[micFill++] = mic[i];
                    if (micFill < fs) continue;
                    micFill = 0;
                    fetchReference(micAccumTime);
                    canceller->process(micAccum.data(), refBlock.data(), outBlock.data());
                    if (gate) gate->process(refBlock.data(), micAccum.data(), outBlock.data());
                    // The gate's output comes some frames after its input.
                    if (first) vpTime = micAccumTime - (gate ? double(gate->delayFrames() * fs) / rate : 0.0);
                    first = false;
                    std::copy(outBlock.begin(), outBlock.end(), dst + vpOut->frameLength());
                    vpOut->setFrameLength(vpOut->frameLength() + fs);
                }
                vpPtr[0] = dst;
                vpFrames = vpOut->frameLength();
            }
        }
        if (!tap) return;
        if (vpPtr[0]) {
            if (vpFrames) tap->feed(vpPtr, vpFrames, vpTime);
        } else {
            tap->feed(inPtrs.data(), n, captureTime);
        }
    }

    // Audio thread: captured samples were lost, so counting no longer keeps the microphone
    // in step with the reference.
    void inputSkipped() override {
        std::lock_guard lock(mu);
        readSynced = false;
    }

    // The server went away: the engine counts as stopped, players stop, taps hear nothing
    // more, and every scheduled buffer's completion runs, so no request waits for sound
    // that will never be played. The next start() connects again.
    void deviceFailed(const AudioError& error) override {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mu);
            failure = error;
            failed = true;
            running = false;
            inputOpen = false;
            for (auto& p : players) {
                p->state_->playing = false;
                drain(*p->state_, done);
            }
        }
        runAll(done);
    }
};

// ---- nodes ----

bool AudioNode::installTap(uint32_t bus, uint32_t bufferSize, std::optional<AudioFormat> format, AudioTapBlock block) {
    auto& impl = *engine_.impl_;
    if (bus != 0 || bufferSize == 0 || !block || (format && !format->isValid())) return false;
    const bool input = kind_ == 0;
    {
        std::lock_guard lock(impl.mu);
        if (input ? impl.inputTap : impl.mixerTap) return false;
    }
    auto tap = std::make_shared<Tap>();
    tap->size = bufferSize;
    tap->wanted = format;
    tap->block = std::move(block);
    if (!input) {
        if (!tap->configure(impl.mixFormat)) return false;
        std::lock_guard lock(impl.mu);
        impl.mixerTap = std::move(tap);
        return true;
    }
    std::lock_guard turn(impl.control);
    const AudioFormat node = impl.inputNodeFormat();
    std::unique_lock lock(impl.mu);
    if (impl.inputTap) return false;
    // With the input closed the format is settled again when the stream opens.
    tap->configure(impl.inputOpen ? impl.nodeFormatFor(impl.deviceIn) : node);
    impl.inputTap = tap;
    const bool openIt = impl.running && !impl.failed && !impl.inputOpen;
    lock.unlock();
    if (openIt && impl.openInput()) {
        std::lock_guard again(impl.mu);
        impl.inputTap.reset();
        return false;
    }
    return true;
}

void AudioNode::removeTap(uint32_t bus) {
    if (bus != 0) return;
    auto& impl = *engine_.impl_;
    // Declared before the lock, so the tap and whatever its block captured are released after the
    // unlock. A feed already under way holds its own pointer, and its block can still be called
    // after this returns.
    std::shared_ptr<Tap> old;
    std::lock_guard lock(impl.mu);
    (kind_ == 0 ? impl.inputTap : impl.mixerTap).swap(old);
}

void AudioNode::removeTapDeliveringRest(uint32_t bus) {
    if (bus != 0) return;
    auto& impl = *engine_.impl_;
    std::shared_ptr<Tap> old;
    {
        std::lock_guard lock(impl.mu);
        (kind_ == 0 ? impl.inputTap : impl.mixerTap).swap(old);
    }
    if (!old) return;
    // The audio thread feeds a tap through a copy taken under the lock: wait (briefly) until
    // the feed under way has let it go before reading what it collected.
    for (int i = 0; i < 2000 && old.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (old.use_count() > 1) return;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (old->out && old->out->frameLength() > 0 && old->block) old->block(*old->out, old->outTime);
}

bool AudioNode::hasTap(uint32_t bus) const {
    auto& impl = *engine_.impl_;
    std::lock_guard lock(impl.mu);
    return bus == 0 && (kind_ == 0 ? impl.inputTap : impl.mixerTap) != nullptr;
}

AudioFormat AudioInputNode::outputFormat(uint32_t bus) const {
    if (bus != 0) return {};
    std::lock_guard turn(engine_.impl_->control);
    return engine_.impl_->inputNodeFormat();
}

std::optional<AudioError> AudioInputNode::setVoiceProcessingEnabled(bool on) {
    auto& impl = *engine_.impl_;
    std::lock_guard turn(impl.control);
    if (impl.running || impl.failed) engine_.stop();
    if (!on) {
        std::lock_guard lock(impl.mu);
        impl.vpOn = false;
        impl.canceller.reset();
        impl.gate.reset();
        impl.micConv.reset();
        impl.refConv.reset();
        return std::nullopt;
    }
    {
        std::lock_guard lock(impl.mu);
        if (impl.vpOn && impl.canceller) return std::nullopt;
    }
    AudioError error;
    auto canceller = impl.device.makeEchoCanceller(error);
    if (!canceller) return error;
    std::unique_ptr<EchoGate> gate;
    if (auto settings = canceller->gate()) gate = std::make_unique<EchoGate>(canceller->sampleRate(), canceller->frameSize(), *settings);
    std::lock_guard lock(impl.mu);
    impl.gate = std::move(gate);
    impl.canceller = std::move(canceller);
    impl.vpOn = true;
    impl.configureReference();
    return std::nullopt;
}

bool AudioInputNode::isVoiceProcessingEnabled() const {
    auto& impl = *engine_.impl_;
    std::lock_guard lock(impl.mu);
    return impl.vpOn;
}

AudioFormat AudioMixerNode::outputFormat(uint32_t bus) const {
    return bus == 0 ? engine_.impl_->mixFormat : AudioFormat{};
}

// ---- player ----

AudioPlayerNode::AudioPlayerNode() : state_(std::make_unique<State>()) {}
AudioPlayerNode::~AudioPlayerNode() = default;

bool AudioPlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion playedBack) {
    Outcome outcome;
    if (playedBack) outcome = [f = std::move(playedBack)](bool) { f(); };
    return scheduleBuffer(std::move(buffer), std::move(outcome));
}

bool AudioPlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Outcome outcome) {
    if (!engine_ || !state_->connected || !buffer || buffer->frameLength() == 0 || !buffer->format().isValid()) return false;
    auto& impl = *engine_->impl_;
    std::shared_ptr<const PcmBuffer> mixed;
    if (buffer->format() == impl.mixFormat) {
        mixed = std::move(buffer);
    } else {
        auto& conv = state_->converter;
        {
            std::lock_guard lock(impl.mu);
            if (state_->converterStale && conv) conv->reset();
            state_->converterStale = false;
        }
        if (!conv || !(conv->from() == buffer->format()) || !(conv->to() == impl.mixFormat))
            conv = std::make_unique<AudioConverter>(buffer->format(), impl.mixFormat);
        auto out = PcmBuffer::make(impl.mixFormat, std::max<uint32_t>(1, conv->maxOutputFrames(buffer->frameLength())));
        if (!out || !conv->process(*buffer, *out)) return false;
        mixed = std::move(out);
    }
    {
        std::lock_guard lock(impl.mu);
        state_->queue.push_back(State::Item{std::move(mixed), 0, std::move(outcome), -1});
        if (!state_->playing) return true;
    }
    engine_->soundAtOnce();
    return true;
}

bool AudioPlayerNode::play() {
    if (!engine_ || !state_->connected || !engine_->isRunning()) return false;
    {
        std::lock_guard lock(engine_->impl_->mu);
        state_->playing = true;
    }
    engine_->soundAtOnce();
    return true;
}

void AudioPlayerNode::stop() {
    if (state_->converter) state_->converter->reset();
    if (!engine_) return;
    std::vector<Outcome> done;
    {
        std::lock_guard lock(engine_->impl_->mu);
        state_->playing = false;
        AudioEngine::Impl::drain(*state_, done);
    }
    AudioEngine::Impl::runAll(done);
}

bool AudioPlayerNode::isPlaying() const {
    if (!engine_) return false;
    std::lock_guard lock(engine_->impl_->mu);
    return state_->playing;
}

// ---- engine ----

AudioEngine::AudioEngine(std::unique_ptr<AudioDevice> device)
    : device_(std::move(device)), impl_(std::make_unique<Impl>(*this, *device_)), input_(*this), mixer_(*this) {}

AudioEngine::~AudioEngine() {
    std::lock_guard turn(impl_->control);
    if (impl_->running || impl_->failed) device_->stop();
    std::lock_guard lock(impl_->mu);
    for (auto& p : impl_->players) {
        p->state_->queue.clear();  // nobody is left to hear of them
        p->state_->connected = p->state_->playing = false;
        p->engine_ = nullptr;
    }
}

std::unique_ptr<AudioEngine> AudioEngine::makeUnavailable() {
    return std::make_unique<AudioEngine>(std::make_unique<UnavailableDevice>());
}

// Sound that starts on an engine that only plays silence replaces the silence the output
// stream still holds, instead of waiting behind it. Not with voice processing on: the echo
// canceller's reference counts every frame written. Not with a mixer tap: its blocks
// already carry that silence's times.
void AudioEngine::soundAtOnce() {
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->running || impl_->failed || impl_->vpOn || impl_->mixerTap) return;
        if (impl_->soundEnd > impl_->heard) return;
    }
    device_->dropQueuedSilence([impl = impl_.get()] {
        std::lock_guard lock(impl->mu);
        return impl->soundEnd <= impl->heard && !impl->vpOn && !impl->mixerTap;
    });
}

void AudioEngine::attach(std::shared_ptr<AudioPlayerNode> player) {
    if (!player || player->engine_ == this) return;
    if (player->engine_) player->engine_->detach(*player);
    std::lock_guard lock(impl_->mu);
    player->engine_ = this;
    impl_->players.push_back(std::move(player));
}

void AudioEngine::detach(AudioPlayerNode& player) {
    if (player.engine_ != this) return;
    player.stop();
    std::shared_ptr<AudioPlayerNode> keep;  // released after the lock
    std::lock_guard lock(impl_->mu);
    auto& list = impl_->players;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &player; });
    if (it != list.end()) {
        // The list may hold the last reference, and player is still used below.
        keep = std::move(*it);
        list.erase(it);
    }
    player.state_->connected = false;
    player.engine_ = nullptr;
}

bool AudioEngine::connect(AudioPlayerNode& player, AudioMixerNode& mixer, const AudioFormat& format) {
    if (player.engine_ != this || &mixer != &mixer_ || !format.isValid()) return false;
    std::lock_guard lock(impl_->mu);
    player.state_->connected = true;
    player.state_->format = format;
    return true;
}

void AudioEngine::disconnectNodeOutput(AudioPlayerNode& player) {
    if (player.engine_ != this) return;
    player.stop();
    std::lock_guard lock(impl_->mu);
    player.state_->connected = false;
}

void AudioEngine::prepare() {
    std::lock_guard turn(impl_->control);
    std::lock_guard lock(impl_->mu);
    impl_->prepare();
}

std::optional<AudioError> AudioEngine::start() {
    std::lock_guard turn(impl_->control);
    if (impl_->failed) stop();
    if (impl_->running) return std::nullopt;
    bool wantInput;
    {
        std::lock_guard lock(impl_->mu);
        impl_->prepare();
        impl_->rendered = 0;
        if (impl_->mixerTap) impl_->mixerTap->restart();
        if (impl_->vpOn) impl_->configureReference();
        wantInput = impl_->inputTap || impl_->vpOn;
    }
    if (!impl_->mixFormat.isValid()) return AudioError{"wenmar.audio", 1, "no audio device"};
    if (auto err = device_->startOutput(*impl_)) {
        device_->stop();
        return err;
    }
    impl_->running = true;
    if (wantInput) {
        if (auto err = impl_->openInput()) {
            stop();
            return err;
        }
    }
    return std::nullopt;
}

void AudioEngine::stop() {
    std::lock_guard turn(impl_->control);
    if (impl_->running || impl_->failed) device_->stop();
    std::vector<AudioPlayerNode::Outcome> done;
    {
        std::lock_guard lock(impl_->mu);
        impl_->running = false;
        impl_->failed = false;
        impl_->inputOpen = false;
        for (auto& p : impl_->players) {
            p->state_->playing = false;
            p->state_->converterStale = true;
            Impl::drain(*p->state_, done);
        }
        if (impl_->inputTap) impl_->inputTap->restart();
        if (impl_->mixerTap) impl_->mixerTap->restart();
    }
    Impl::runAll(done);
}

bool AudioEngine::isRunning() const { return impl_->running && !impl_->failed; }

std::optional<AudioError> AudioEngine::failure() const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->failed) return std::nullopt;
    return impl_->failure;
}

void AudioEngine::reset() {
    std::lock_guard turn(impl_->control);
    std::vector<AudioPlayerNode::Outcome> done;
    {
        std::lock_guard lock(impl_->mu);
        for (auto& p : impl_->players) {
            p->state_->converterStale = true;
            Impl::drain(*p->state_, done);
        }
        // A running stream may be feeding a tap right now: it keeps the old one.
        auto fresh = [&](std::shared_ptr<Tap>& tap, const AudioFormat& node) {
            if (!tap) return;
            auto t = std::make_shared<Tap>();
            t->size = tap->size;
            t->wanted = tap->wanted;
            t->block = tap->block;
            t->configure(node);
            tap = std::move(t);
        };
        AudioFormat inputNode;  // as the tap was set up last; a start sets it up again
        if (impl_->inputOpen)
            inputNode = impl_->nodeFormatFor(impl_->deviceIn);
        else if (impl_->inputTap && impl_->inputTap->converter)
            inputNode = impl_->inputTap->converter->from();
        fresh(impl_->inputTap, inputNode);
        fresh(impl_->mixerTap, impl_->mixFormat);
        if (impl_->canceller) impl_->configureReference();
    }
    Impl::runAll(done);
}

}  // namespace wenmar::platform
