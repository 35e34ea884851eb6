#pragma once
#include "fakes/FakePlatform.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace wenmar::aitest {

// The secret service of the test's private session bus, brought into one state. HOME
// and the XDG folders point into a fresh folder for the keyring's life; a daemon it
// starts is ended by pid.
class Keyring {
public:
    enum class State {
        Absent,     // nobody serves the secret service
        Unlocked,   // gnome-keyring with its login keyring unlocked (the default collection)
        Locked,     // the same, then locked
        NoDefault,  // gnome-keyring without any keyring: no default collection
    };
    explicit Keyring(State state);
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Empty when the state was reached, else why not (the test should skip).
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& dataHome() const { return data_; }
    // What the daemon wrote.
    std::string log() const;
    // Whether the default collection exists and is locked, asked over the bus.
    bool defaultLocked() const;

    // Stops the daemon where it is (SIGSTOP), as a hung service: it holds every call
    // without answering. resume() lets it go on.
    void pause();
    void resume();

    // secret-tool, the desktop's own command-line client (it never unlocks here).
    static bool store(const std::string& service, const std::string& account, const std::string& secret);
    static std::string lookup(const std::string& service, const std::string& account);
    static int count(const std::string& service, const std::string& account);
    // One more item with the same attributes as secret-tool's, beside any there is (the
    // service is asked not to replace): two equal items, as a service may leave them.
    static bool storeBeside(const std::string& service, const std::string& account, const std::string& secret);

private:
    bool start(bool unlock);
    void stop();

    fakes::TempDir dir_;
    std::filesystem::path data_;
    pid_t pid_ = -1;
    bool paused_ = false;
    std::string failure_;
};

const char* stateName(Keyring::State state);

}  // namespace wenmar::aitest
