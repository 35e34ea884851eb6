#pragma once
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wenmar::platform {

class AudioEngine;

// Called on the engine's audio thread with each block a tap collects. The buffer is the
// engine's and is valid during the call only: copy what must outlive it. The block must
// not wait on the main thread or call back into the engine.
using AudioTapBlock = std::function<void(const PcmBuffer& buffer, const AudioTime& when)>;

// A node of an engine whose output bus 0 can carry one tap. Called as the engine is.
class AudioNode {
public:
    virtual ~AudioNode() = default;
    // The format of an output bus; only bus 0 exists (other buses give an invalid format).
    virtual AudioFormat outputFormat(uint32_t bus) const = 0;
    // Taps bus 0 with blocks of `bufferSize` frames in `format` (none: the bus's format,
    // else converted to it). False when the bus already has a tap, the bus is not 0, the
    // size is 0, the format is not valid, or the input stream of a running engine cannot
    // be opened for it.
    bool installTap(uint32_t bus, uint32_t bufferSize, std::optional<AudioFormat> format, AudioTapBlock block);
    // Removes the tap of a bus, if any. A block already running finishes on its thread.
    void removeTap(uint32_t bus);
    // Removes the tap of a bus and hands its block, on the calling thread, what the tap
    // collected since its last block (fewer frames than asked, if any): a recording's end.
    void removeTapDeliveringRest(uint32_t bus);
    bool hasTap(uint32_t bus) const;

protected:
    AudioNode(AudioEngine& engine, int kind) : engine_(engine), kind_(kind) {}
    AudioEngine& engine_;
    int kind_;
};

// The microphone. Its format is the device's input (standard float), or, while voice
// processing is on, the echo canceller's (mono). 0 channels when there is no microphone.
class AudioInputNode final : public AudioNode {
public:
    AudioFormat outputFormat(uint32_t bus) const override;
    // Switches echo cancellation (with the engine's own mixer output as the reference).
    // Stops a running engine first, whatever the outcome; it stays stopped.
    std::optional<AudioError> setVoiceProcessingEnabled(bool on);
    bool isVoiceProcessingEnabled() const;

private:
    friend class AudioEngine;
    explicit AudioInputNode(AudioEngine& engine) : AudioNode(engine, 0) {}
};

// Sums the players connected to it; its output (the device's output format, standard
// float) goes to the speaker and to its tap.
class AudioMixerNode final : public AudioNode {
public:
    AudioFormat outputFormat(uint32_t bus) const override;

private:
    friend class AudioEngine;
    explicit AudioMixerNode(AudioEngine& engine) : AudioNode(engine, 1) {}
};

// Plays scheduled buffers one after another. Made by its user, attached to one engine and
// connected to its main mixer with a format. Main thread.
class AudioPlayerNode {
public:
    using Completion = std::function<void()>;
    // Told whether the buffer was heard (true) or dropped before that (false).
    using Outcome = std::function<void(bool heard)>;
    AudioPlayerNode();
    ~AudioPlayerNode();
    AudioPlayerNode(const AudioPlayerNode&) = delete;
    AudioPlayerNode& operator=(const AudioPlayerNode&) = delete;

    // Queues a buffer after those already scheduled (any PCM format: it is converted to the
    // mixer's). The completion runs once on an audio thread when the buffer has been heard
    // (the stream's latency counted), or on the calling thread when the player or its
    // engine stops, or the engine resets, before that (on the device's thread when the
    // device fails). False, and no completion, when the
    // player is not connected or the buffer is empty or not convertible.
    bool scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion playedBack = {});
    // The same, for a user that must tell a buffer heard from one dropped.
    bool scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Outcome outcome);
    // Starts playing what is scheduled (and what will be). False when the player is not
    // connected or its engine is not running.
    bool play();
    // Stops and drops every scheduled buffer (running their completions).
    void stop();
    bool isPlaying() const;
    // The engine it is attached to, if any.
    AudioEngine* engine() const { return engine_; }

private:
    friend class AudioEngine;
    struct State;
    AudioEngine* engine_ = nullptr;
    std::unique_ptr<State> state_;
};

// A small audio engine: players mixed into a main mixer that feeds the device's output,
// and an input node fed by the device's input. The graph is pulled by the output stream;
// taps and completions run on the device's audio thread. Methods are called from one
// thread at a time per user (the main thread, or the listener's capture queue); what talks
// to the device takes turns, so the two may share an engine.
class AudioEngine {
public:
    explicit AudioEngine(std::unique_ptr<AudioDevice> device);
    // Stops; what is still scheduled is dropped without its completions.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    AudioInputNode& inputNode() { return input_; }
    const AudioInputNode& inputNode() const { return input_; }
    AudioMixerNode& mainMixerNode() { return mixer_; }
    const AudioMixerNode& mainMixerNode() const { return mixer_; }

    // A player belongs to at most one engine; attaching it elsewhere first detaches it.
    void attach(std::shared_ptr<AudioPlayerNode> player);
    // Disconnects and stops the player, then lets it go.
    void detach(AudioPlayerNode& player);
    // Connects an attached player to the main mixer with the format its buffers come in
    // (a connection already there is replaced). False when the player is not attached here,
    // the node is not this engine's mixer or the format is not valid.
    bool connect(AudioPlayerNode& player, AudioMixerNode& mixer, const AudioFormat& format);
    // Stops the player and removes its connection; it stays attached.
    void disconnectNodeOutput(AudioPlayerNode& player);

    // Makes ready what a start needs; a start prepares by itself when needed.
    void prepare();
    // Opens the output stream, and the input stream when the input node is used (a tap or
    // voice processing); an error leaves the engine stopped. Nothing when running.
    std::optional<AudioError> start();
    // Closes the streams; players stop (running their completions). Taps stay installed.
    void stop();
    bool isRunning() const;
    // Why the device stopped by itself (its server went away), until the next start or stop.
    std::optional<AudioError> failure() const;
    // Drops what the nodes hold: scheduled buffers (running their completions), partly
    // filled tap blocks and the canceller's state. Connections and taps stay.
    void reset();

    AudioDevice& device() { return *device_; }

    // An engine on a device with no output or input, whose start fails.
    static std::unique_ptr<AudioEngine> makeUnavailable();

    struct Impl;

private:
    friend class AudioNode;
    friend class AudioInputNode;
    friend class AudioMixerNode;
    friend class AudioPlayerNode;
    void soundAtOnce();
    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<Impl> impl_;
    AudioInputNode input_;
    AudioMixerNode mixer_;
};

// Makes the engines of a run: the shared engine, the listener's own, the voice bridge's
// output engine and the studio's microphone engine each are one.
class AudioEngineFactory {
public:
    virtual ~AudioEngineFactory() = default;
    virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
};

}  // namespace wenmar::platform
