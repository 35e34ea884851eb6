/*
 * Runs PulseAudio servers and helper programs as child processes for the audio tests, and reads
 * recorded sound back as floats. PulseServer changes the process environment so that later pactl
 * and shell commands reach its server, and it remembers the modules it loaded so that its
 * destructor can remove them. OwnPulse passes its address on each command instead, leaving the
 * environment alone. Children started directly here are stopped through one shared routine that
 * also reaps them.
 */
#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace wenmar::audiotest {

namespace fs = std::filesystem;

namespace {

fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "wenmar-pulse-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string. Failure gives an
    // empty path, which the constructor tests for.
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number rather than setting errno; -1 is what the callers' pid checks treat
    // as not started.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Allows about 2 s (100 polls of 20 ms) after the first signal, then forces the end with SIGKILL.
// Resetting the caller's pid to -1 makes a second call harmless.
void endProcess(pid_t& pid, int sig) {
    // kill() with 0 or a negative pid would signal whole groups of processes.
    if (pid <= 0) return;
    kill(pid, sig);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

PulseServer::PulseServer() {
    dir_ = makeTempDir();
    if (dir_.empty()) {
        why_ = "no temporary folder";
        return;
    }
    if (!std::getenv("PULSE_SERVER")) {
        const fs::path socket = dir_ / "native";
        // The daemon keeps its state in the temporary folder, not the user's.
        setenv("HOME", dir_.c_str(), 1);
        // These must be set before the spawn, because the child gets a copy of the environment as
        // it is then.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--log-target=stderr", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                        dir_ / "pulseaudio.log");
        if (daemon_ <= 0) {
            why_ = "pulseaudio could not be started";
            return;
        }
        setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
        ownsEnvironment_ = true;
    }
    // A started daemon may not be listening yet, so readiness means that pactl gets an answer.
    for (int i = 0; i < 100; ++i) {
        if (run("pactl info") == 0) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "the PulseAudio server does not answer";
}

PulseServer::~PulseServer() {
    // Newest first, and before the daemon ends, since pactl needs a live server. A server named
    // from outside would otherwise keep the modules.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) run("pactl unload-module " + *it);
    endProcess(daemon_, SIGTERM);
    if (ownsEnvironment_) unsetenv("PULSE_SERVER");
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string PulseServer::load(const std::string& module, const std::string& arguments) {
    // The shell parses the arguments, so a caller must quote any special characters.
    FILE* p = popen(("pactl load-module " + module + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (!p) return {};
    char line[64] = {0};
    std::string index = fgets(line, sizeof line, p) ? line : "";
    // The index counts only if pactl also exits with 0; output "23\n" is then stored as "23".
    if (pclose(p) != 0) return {};
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    if (!index.empty()) modules_.push_back(index);
    return index;
}

void PulseServer::unload(const std::string& index) {
    auto it = std::find(modules_.begin(), modules_.end(), index);
    if (it == modules_.end()) return;
    // Forgotten here so that the destructor does not unload it a second time.
    modules_.erase(it);
    run("pactl unload-module " + index);
}

int PulseServer::run(const std::string& command) const {
    int rc = std::system((command + " > /dev/null 2>&1").c_str());
    // system() returns a wait status, not an exit code: exit code 1 arrives as 256 on Linux. Death
    // by a signal becomes -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

OwnPulse::OwnPulse(const fs::path& dir) : daemon_(fakes::PulseDaemon::Folder{dir}) {
    if (!daemon_.start({"module-null-sink sink_name=own rate=48000 channels=2"})) return;
    for (int i = 0; i < 200 && !ok_; ++i) {
        // The variable is set for this one command only, so a session server or a PulseServer in
        // the same test keeps its own setting.
        ok_ = std::system(("PULSE_SERVER='" + server() + "' pactl info > /dev/null 2>&1").c_str()) == 0;
        if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ok_) daemon_.end();
}

Background::Background(const std::vector<std::string>& argv, const fs::path& output) { pid_ = spawn(argv, output); }

Background::~Background() { end(); }

int Background::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the pid may be reused by the system; clearing it keeps the destructor from
    // signalling a stranger.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Background::end() { endProcess(pid_, SIGTERM); }

// A missing file gives an empty vector, and an incomplete last sample is dropped: 10 bytes yield
// two floats.
std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f)) v.push_back(f);
    return v;
}

std::vector<float> soundOf(const std::string& makeWav, const fs::path& wav, double rate) {
    const fs::path raw = fs::path(wav).replace_extension(".raw");
    // sox runs only if the first command succeeds. The rate is cut to whole hertz, so 22050.7
    // becomes 22050.
    const std::string cmd = makeWav + " > /dev/null 2>&1 && sox '" + wav.string() + "' -t raw -e floating-point -b 32 -r " +
                            std::to_string(int(rate)) + " -c 1 '" + raw.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return readFloats(raw);
}

}  // namespace wenmar::audiotest
