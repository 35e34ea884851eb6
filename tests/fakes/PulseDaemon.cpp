/*
 * Runs a private PulseAudio server as a child process, with its socket, log and home in one
 * folder. Starting ends any earlier child first, so one object has at most one server. A folder
 * that could not be made leaves the path empty, and starting then fails.
 */
#include "fakes/PulseDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

namespace wenmar::fakes {

PulseDaemon::PulseDaemon(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("wenmar-" + tag + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
    removeDir_ = !dir_.empty();
}

PulseDaemon::PulseDaemon(Folder folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.path, ec);
    if (!ec) dir_ = std::move(folder.path);
}

PulseDaemon::~PulseDaemon() {
    end();
    std::error_code ec;
    if (removeDir_) std::filesystem::remove_all(dir_, ec);
}

bool PulseDaemon::start(const std::vector<std::string>& modules) {
    end();
    if (dir_.empty()) return false;
    std::error_code ec;
    std::filesystem::remove(socket(), ec);  // of an earlier run, killed
    std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--disable-shm=yes", "-L",
                                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()};
    for (const auto& m : modules) argv.insert(argv.end(), {"-L", m});
    std::vector<std::string> env{"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                 "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "PATH=/usr/bin:/bin"};
    // These point into the strings of argv and env, which must not change or go away before the
    // spawn; both lists end with a null pointer.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Errors join the output in the log, so this must follow the opening of descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // True means the process was spawned, not that its socket accepts connections yet.
    return pid_ > 0;
}

void PulseDaemon::stop() {
    // Freezes the server without ending it. The check matters because kill() with -1 would signal
    // every process the user may signal.
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseDaemon::resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

void PulseDaemon::end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    kill(pid_, SIGCONT);
    // Reaps the child, so it is gone before the destructor removes the folder or a new start
    // reuses the socket path.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace wenmar::fakes
