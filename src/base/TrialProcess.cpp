#include "base/TrialProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace wenmar::base {
namespace {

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

TrialProcess::Result TrialProcess::run(const std::vector<std::string>& arguments, double timeoutSeconds) {
    if (arguments.empty()) return {};
    std::vector<std::string> args = arguments;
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
    if (rc != 0) return {};

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeoutSeconds));
    auto status = waitUntil(pid, deadline);
    if (!status) {
        kill(pid, SIGKILL);
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return {End::TimedOut, 0};
    }
    if (WIFEXITED(*status)) return {End::Exited, WEXITSTATUS(*status)};
    return {End::Died, 0};
}

}  // namespace wenmar::base
