#include "platform/speech/linux/LinuxPermissions.h"

#include "base/SerialQueue.h"

#include <pulse/simple.h>

namespace wenmar::platform::linux_ {
namespace {

class LinuxPermissions final : public Permissions {
public:
    LinuxPermissions() : queue_("wenmar.permissions") {}

    void requestSpeechAuthorization(std::function<void(SpeechAuthorization)> done) override {
        queue_.async([done = std::move(done)] {
            if (done) done(SpeechAuthorization::Authorized);
        });
    }

    void requestMicrophoneAccess(std::function<void(bool)> done) override {
        queue_.async([done = std::move(done)] {
            const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
            int error = 0;
            pa_simple* s = pa_simple_new(nullptr, "Wenmar", PA_STREAM_RECORD, nullptr, "microphone check", &spec,
                                         nullptr, nullptr, &error);
            const bool granted = s != nullptr;
            if (s) pa_simple_free(s);
            if (done) done(granted);
        });
    }

private:
    base::SerialQueue queue_;
};

}  // namespace

std::unique_ptr<Permissions> makePermissions() { return std::make_unique<LinuxPermissions>(); }

}  // namespace wenmar::platform::linux_
