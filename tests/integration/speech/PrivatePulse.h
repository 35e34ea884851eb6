#pragma once
// A PulseAudio server for the listening tests: the one the environment names with
// PULSE_SERVER when it answers, else a private one started here (by pid, output to a log
// file, ended by pid). On it, two null sinks of this process: "speaker" and "room", the
// room's monitor being the microphone. A stream of its own keeps each sink awake, as a
// sound card is: an idle null sink sleeps for up to two seconds and only then plays a new
// stream, so her voice or the user's would start that much late. The room's is faint
// noise (about -75 dBFS): a real microphone never hears exact zeros.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wenmar::speechtest {

class PrivatePulse {
public:
    PrivatePulse() {
        const std::string tag = std::to_string(getpid());
        speaker = "wenmar_speaker_" + tag;
        room = "wenmar_room_" + tag;
        if (!(std::getenv("PULSE_SERVER") && answers())) {
            if (!startServer()) return;
        }
        for (const auto& sink : {speaker, room}) {
            const bool mic = sink == room;
            std::string id;
            if (!run("pactl load-module module-null-sink sink_name=" + sink + " rate=48000 channels=1", &id)) {
                why = "cannot make the null sink " + sink;
                return;
            }
            modules_.push_back(id);
            awake_.push_back(spawn({"sh", "-c",
                                    "exec pacat -p -d " + sink + (mic ? " --volume=4459" : "") +
                                        " --latency-msec=10 --format=s16le --rate=48000 --channels=1 < " +
                                        (mic ? "/dev/urandom" : "/dev/zero")},
                                   "/dev/null"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the long block they were in
        ok_ = true;
    }

    ~PrivatePulse() {
        for (pid_t p : awake_)
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) run("pactl unload-module " + *it);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool ok() const { return ok_; }
    std::string why;
    std::string speaker, room;
    std::string microphone() const { return room + ".monitor"; }

    // Starts paplay of a WAV file into a sink; its pid.
    pid_t play(const std::filesystem::path& wav, const std::string& sink) {
        return spawn({"paplay", "--device=" + sink, wav.string()}, "/dev/null");
    }
    // Waits for a player; true when it played to the end.
    static bool wait(pid_t pid) {
        int status = 0;
        // The pid test comes first because spawn gives -1 on failure, and waitpid(-1) would wait
        // for any child at all. A player ended by a signal counts as false.
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static bool run(const std::string& cmd, std::string* out = nullptr) {
        FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
        if (!p) return false;
        std::string text;
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
        const int rc = pclose(p);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (out) *out = text;
        return rc == 0;
    }
    static bool answers() { return run("pactl info >/dev/null"); }

    static pid_t spawn(const std::vector<std::string>& args, const std::string& log,
                       const std::vector<std::string>& extraEnv = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        // Pointers are taken only once envText is complete, since a growing vector may move its
        // strings.
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    bool startServer() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wenmar-pulse-XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl then holds the real folder name.
        if (!mkdtemp(tmpl.data())) {
            why = "no temporary folder";
            return false;
        }
        dir_ = tmpl;
        const std::string socket = dir_ + "/native";
        std::ofstream(dir_ + "/server.pa") << "load-module module-native-protocol-unix socket=" << socket
                                           << " auth-anonymous=1\n"
                                           << "load-module module-null-sink sink_name=wenmar_default\n";
        pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                      "--use-pid-file=no", "-F", dir_ + "/server.pa", "--log-target=stderr"},
                     dir_ + "/server.log",
                     {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
                      "XDG_CONFIG_HOME=" + dir_ + "/config"});
        if (pid_ <= 0) {
            why = "pulseaudio cannot be started";
            return false;
        }
        // Set before the first answers(), because pactl and paplay find the server through the
        // environment they inherit.
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 100; ++i) {
            if (answers()) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child has ended and been reaped, so its number is dropped lest the
                // destructor signal an unrelated process.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "pulseaudio did not answer";
        return false;
    }

    bool ok_ = false;
    pid_t pid_ = -1;
    std::vector<pid_t> awake_;
    // Stays empty when the server was not started here, so the destructor then deletes nothing.
    std::string dir_;
    std::vector<std::string> modules_;
};

}  // namespace wenmar::speechtest
