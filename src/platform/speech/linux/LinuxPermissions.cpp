#include "platform/speech/linux/LinuxPermissions.h"

#include "base/SerialQueue.h"
#include "platform/audio/linux/PulseAudioDevice.h"

#include <pulse/def.h>

namespace wenmar::platform::linux_ {
namespace {

struct Unheard final : AudioDeviceClient {
    void renderOutput(float*, uint32_t, const OutputTiming&) override {}
    void deliverInput(const float*, uint32_t, double) override {}
    void deviceFailed(const AudioError&) override {}
};

class LinuxPermissions final : public Permissions {
public:
    LinuxPermissions() : queue_("wenmar.permissions") {}

    void requestSpeechAuthorization(std::function<void(SpeechAuthorization)> done) override {
        queue_.async([done = std::move(done)] {
            if (done) done(SpeechAuthorization::Authorized);
        });
    }

    // The desktop has no consent dialog: access counts as refused only when the sound
    // server refuses this client a record stream. A server that cannot be reached, or a
    // machine without a microphone, is no refusal: starting the engine then says what
    // is wrong. Every wait on the server is bounded, so an answer always comes.
    void requestMicrophoneAccess(std::function<void(bool)> done) override {
        queue_.async([done = std::move(done)] {
            bool granted = true;
            {
                PulseAudioDevice device;
                if (device.inputFormat().isValid()) {
                    Unheard client;
                    if (auto error = device.startInput(client)) granted = error->code != PA_ERR_ACCESS;
                    device.stop();
                }
            }
            if (done) done(granted);
        });
    }

private:
    base::SerialQueue queue_;
};

}  // namespace

std::unique_ptr<Permissions> makePermissions() { return std::make_unique<LinuxPermissions>(); }

}  // namespace wenmar::platform::linux_
