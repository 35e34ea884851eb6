#pragma once
// Not a stand-in: a real pulseaudio daemon of the caller's own, for the tests and benches
// that must kill, stop or resume their sound server by pid.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wenmar::fakes {

// Lives in a folder of its own (its socket "native" there, its output in server.log),
// off the session's bus and its configuration. Ended by pid at the latest when destroyed.
class PulseDaemon {
public:
    // A caller's folder, made if missing and left in place: a daemon started there again,
    // by this object or a later one, listens at the same address.
    struct Folder {
        std::filesystem::path path;
    };
    // In a new temporary folder, removed with it.
    explicit PulseDaemon(const std::string& tag);
    explicit PulseDaemon(Folder folder);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Starts it with these modules (each as pulseaudio's -L takes it) besides the socket's;
    // true once it was spawned (it may not listen yet).
    bool start(const std::vector<std::string>& modules);
    bool ok() const { return pid_ > 0; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path socket() const { return dir_ / "native"; }
    std::string address() const { return "unix:" + socket().string(); }
    void stop();
    void resume();
    // As a crash: SIGKILL (a stopped one too).
    void end();

private:
    std::filesystem::path dir_;
    bool removeDir_ = false;
    pid_t pid_ = -1;
};

}  // namespace wenmar::fakes
