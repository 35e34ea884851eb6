// A sound server that stops answering (stopped, swapped out, wedged) must not freeze
// the thread that talks to it: every wait on it is bounded, and a start that times out
// is an ordinary start failure. A server that cannot be reached is no refused permission.
#include "platform/audio/AudioEngine.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/speech/linux/LinuxPermissions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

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
    // Any step that fails leaves ok_ false, and the tests then skip.
    StoppedServer() {
        char tmpl[] = "/tmp/wenmar-stalled-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        socket_ = dir_ / "native";
        const std::string home = "HOME=" + dir_.string(), runtime = "XDG_RUNTIME_DIR=" + dir_.string(),
                          config = "XDG_CONFIG_HOME=" + (dir_ / "config").string();
        // The daemon gets these four variables and nothing else, so a PULSE_SERVER or session bus
        // address of the caller does not reach it.
        std::vector<std::string> env{home, runtime, config, "PATH=/usr/bin:/bin"};
        std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                      "--use-pid-file=no", "-L",
                                      "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(), "-L",
                                      "module-null-sink sink_name=quiet"};
        std::vector<char*> args, envp;
        // The pointers refer to the strings in argv and env, so neither vector may change until
        // the spawn is done.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ <= 0) return;
        // Waits up to 5 s (100 times 50 ms) for the socket to appear.
        for (int i = 0; i < 100 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The socket belongs to the first module named; the extra time lets the daemon get on with
        // the second before it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The kernel still accepts connections on the listening socket of a stopped process, so a
        // client gets through and then waits for a reply that does not come.
        ok_ = fs::exists(socket_) && kill(pid_, SIGSTOP) == 0;
    }
    ~StoppedServer() {
        if (pid_ > 0) {
            // SIGKILL ends even a stopped process. It is reaped before its folder is deleted.
            kill(pid_, SIGKILL);
            kill(pid_, SIGCONT);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    std::string address() const { return "unix:" + socket_.string(); }

private:
    fs::path dir_, socket_;
    pid_t pid_ = -1;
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
