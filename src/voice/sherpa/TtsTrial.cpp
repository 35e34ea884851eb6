#include "voice/sherpa/TtsTrial.h"

#include "voice/sherpa/OfflineTts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace wenmar::voice::sherpa {
namespace {

constexpr const char* kProbeText = "probeText=";
// The trial's answer for arguments it cannot read (EX_USAGE); the library itself
// exits with -1.
constexpr int kUnreadable = 64;
constexpr const char* kProbeExtra = "probeExtra=";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Waits for pid to end, at most until deadline; the wait status, or nothing on time-out.
std::optional<int> waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left < 0) left = 0;
            pollfd p{pidfd, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;  // time-out (or a poll failure: the reap below decides)
            close(pidfd);
            pidfd = -1;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        if (pidfd >= 0) close(pidfd);
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        return std::nullopt;
    }
    // Kernels without pidfd_open: poll the child.
    auto nap = std::chrono::microseconds(500);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(nap);
        if (nap < std::chrono::milliseconds(10)) nap *= 2;
    }
}

}  // namespace

TtsTrial::Outcome TtsTrial::run(const std::filesystem::path& program, const EngineConfig& config,
                                const std::optional<Probe>& probe, double timeoutSeconds) {
    std::vector<std::string> args;
    args.push_back(program.string());
    for (auto& a : config.toArguments()) args.push_back(std::move(a));
    if (probe) {
        args.push_back(kProbeText + probe->text);
        args.push_back(kProbeExtra + probe->extra);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The trial inherits nothing but its arguments and environment: no descriptors of
    // ours, silent standard streams (the library's own messages are for its failures,
    // which the outcome says), default signal dispositions and an empty signal mask.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Outcome::Inconclusive;

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeoutSeconds));
    auto status = waitUntil(pid, deadline);
    if (!status) {
        kill(pid, SIGKILL);
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return Outcome::Unusable;
    }
    if (WIFEXITED(*status)) {
        int code = WEXITSTATUS(*status);
        if (code == 0) return Outcome::Usable;
        if (code == kUnreadable) return Outcome::Inconclusive;  // it could not read what we sent
    }
    return Outcome::Unusable;
}

int TtsTrial::programMain(int argc, char** argv) {
    // A crash here is an expected answer, not something to dump a core for.
    prctl(PR_SET_DUMPABLE, 0);

    std::vector<std::string> configArgs;
    std::optional<Probe> probe;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (startsWith(a, kProbeText)) {
            if (!probe) probe.emplace();
            probe->text = a.substr(std::char_traits<char>::length(kProbeText));
        } else if (startsWith(a, kProbeExtra)) {
            if (!probe) probe.emplace();
            probe->extra = a.substr(std::char_traits<char>::length(kProbeExtra));
        } else {
            configArgs.push_back(std::move(a));
        }
    }
    auto config = EngineConfig::fromArguments(configArgs);
    if (!config) return kUnreadable;

    OfflineTts tts = OfflineTts::create(*config);
    if (!tts) return 2;
    if (tts.sampleRate() <= 0) return 2;
    if (probe) {
        GenerationRequest request;
        request.extra = probe->extra;
        tts.generate(probe->text, request);
    }
    return 0;
}

}  // namespace wenmar::voice::sherpa
