// A sound server that stops answering (stopped, swapped out, wedged) must not freeze
// the thread that talks to it: every wait on it is bounded, and a start that times out
// is an ordinary start failure. A server that cannot be reached is no refused permission.
#include "fakes/PulseDaemon.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/speech/linux/LinuxPermissions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace wenmar;
using namespace wenmar::platform;
namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A private daemon of the test's own, stopped with SIGSTOP once it listens.
class StoppedServer {
public:
    StoppedServer() {
        if (!daemon_.start({"module-null-sink sink_name=quiet"})) return;
        for (int i = 0; i < 100 && !fs::exists(daemon_.socket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!fs::exists(daemon_.socket())) return;
        daemon_.stop();
        ok_ = true;
    }
    bool ok() const { return ok_; }
    std::string address() const { return daemon_.address(); }

private:
    fakes::PulseDaemon daemon_{"stalled"};
    bool ok_ = false;
};

// Measures two paths to the stopped server, the engine's start and the query for the input format;
// each must come back as an ordinary failure in less than 5 s.
TEST(StalledServer, StartsFailWithinTheirBound) {
    StoppedServer server;
    if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    linux_::PulseOptions options;
    options.server = server.address();
    AudioEngine engine(std::make_unique<linux_::PulseAudioDevice>(options));
    engine.mainMixerNode();
    auto t = std::chrono::steady_clock::now();
    auto error = engine.start();
    // The error is required first because its description is read below.
    ASSERT_TRUE(error.has_value());
    EXPECT_LT(secondsSince(t), 5.0);
    EXPECT_FALSE(error->description.empty());
    EXPECT_FALSE(engine.isRunning());

    // The input format asks the server too.
    t = std::chrono::steady_clock::now();
    // A second device, so the query cannot rest on the state of the first. The clock was reset
    // before it is built, so its constructor counts too.
    linux_::PulseAudioDevice device(options);
    EXPECT_FALSE(device.inputFormat().isValid());
    EXPECT_LT(secondsSince(t), 5.0);
}

// Tries two kinds of silence: a server that accepts the connection but does not answer, and a path
// with no socket, where connecting fails. In both the microphone must be reported as granted,
// since nobody refused it.
TEST(StalledServer, UnansweredOrUnreachableServerIsNoRefusedPermission) {
    StoppedServer server;
    if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    const char* before = std::getenv("PULSE_SERVER");
    // A copy, because the setenv calls below may invalidate the pointer from getenv. After that
    // the pointer only tells whether the variable was set.
    const std::string saved = before ? before : "";
    for (const std::string& address : {server.address(), std::string("unix:/nonexistent/wenmar/native")}) {
        // Set before the permissions object is made, as the address can reach it only through the
        // environment.
        setenv("PULSE_SERVER", address.c_str(), 1);
        auto permissions = linux_::makePermissions();
        std::mutex mu;
        std::condition_variable cv;
        std::optional<bool> granted;
        permissions->requestMicrophoneAccess([&](bool g) {
            std::lock_guard lock(mu);
            granted = g;
            cv.notify_all();
        });
        // Taken only after the request, so a callback made directly from within it can lock the
        // mutex too. The predicate then sees an answer that came before the wait began.
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return granted.has_value(); })) << address;
        EXPECT_TRUE(*granted) << address;
    }
    // Puts the variable back as it was, and an unset one is removed, not left empty, for the tests
    // that follow in this process.
    if (before) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

}  // namespace
