#pragma once
#include "fakes/PulseDaemon.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wenmar::audiotest {

// A PulseAudio server for a test: the one the environment names in PULSE_SERVER, or a
// private daemon started here (its socket in a temporary folder) and ended by its pid.
// Modules loaded through it are unloaded again.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& dir() const { return dir_; }

    // pactl load-module; the module's index, empty when it fails.
    std::string load(const std::string& module, const std::string& arguments);
    void unload(const std::string& index);
    // Runs a command line with the server in its environment; its exit status.
    int run(const std::string& command) const;

private:
    std::filesystem::path dir_;
    pid_t daemon_ = -1;
    bool ok_ = false;
    bool ownsEnvironment_ = false;
    std::string why_;
    std::vector<std::string> modules_;
};

// A PulseAudio daemon of the test's own, never the session's, with one null sink "own",
// on a socket in the given folder: it can be killed under a client and started again
// there. It answers once made, or ok() is false.
class OwnPulse {
public:
    explicit OwnPulse(const std::filesystem::path& dir);
    bool ok() const { return ok_; }
    // The server address for a client ("unix:<socket>").
    std::string server() const { return daemon_.address(); }
    // Ends it at once (SIGKILL), as a crash would.
    void kill() { daemon_.end(); }

private:
    fakes::PulseDaemon daemon_;
    bool ok_ = false;
};

// A program started in the background (its output to a file), ended by its pid.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return pid_ > 0; }
    // Waits for it to end by itself; its exit status (-1 if it was not started).
    int wait();
    // Ends it (SIGTERM) and waits.
    void end();

private:
    pid_t pid_ = -1;
};

// Reads raw 32-bit float samples.
std::vector<float> readFloats(const std::filesystem::path& path);
// Speech or any sound made by a command into a WAV file, read back through sox as mono
// floats at `rate`.
std::vector<float> soundOf(const std::string& makeWav, const std::filesystem::path& wav, double rate);

}  // namespace wenmar::audiotest
