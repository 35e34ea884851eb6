/*
 * Runs a gnome-keyring-daemon on the private session bus and brings it into the state a test asks
 * for, then lets the test look at its items from outside the app. The constructor checks the bus,
 * points the process's home and XDG folders into its own directory, and only then spawns the
 * daemon, which inherits that environment. Setup problems are recorded in failure_ instead of
 * thrown, so a test has to read that first. State is queried with plain D-Bus calls, items mostly
 * through the secret-tool command. Only one daemon can own the service name, so stopping waits
 * until the name is free again.
 */
#include "Keyring.h"

#include "base/Files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace wenmar::aitest {
namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";

GDBusConnection* bus() {
    // Checked on each call, before the connection is tried. The connection itself is made once and
    // kept for the process, and so is a failure to connect.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return c;
}

// Returns a reply the caller must unref, or null on an error, a time-out of 5 s or a reply of
// another type. NO_AUTO_START keeps a mere question from making the bus launch a service.
GVariant* callBus(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                  const char* type) {
    GDBusConnection* c = bus();
    if (!c) {
        // The call would have consumed the floating args. Without a connection nobody does, so
        // they are sunk and released here.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    return g_dbus_connection_call_sync(c, dest, path, iface, method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
}

bool served() {
    GVariant* r = callBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", kName), "(b)");
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

// The path "/" means that no collection has the default alias; a failed call gives the same
// answer.
std::string defaultPath() {
    GVariant* r = callBus(kName, kPath, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                          "(o)");
    if (!r) return "/";
    const char* p = nullptr;
    g_variant_get(r, "(&o)", &p);
    // The &o format lends a pointer into the reply, so the text has to be copied before the reply
    // is released.
    std::string path = p ? p : "/";
    g_variant_unref(r);
    return path;
}

template <typename F>
bool waitFor(F done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    return done();
}

// Collects standard output only and drops the exit status. Callers that want to see error messages
// add 2>&1 to the command.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Test values are plain words: quoting them for the shell is enough.
std::string quoted(const std::string& s) {
    std::string q = "'";
    // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

const char* stateName(Keyring::State s) {
    switch (s) {
        case Keyring::State::Absent: return "Absent";
        case Keyring::State::Unlocked: return "Unlocked";
        case Keyring::State::Locked: return "Locked";
        case Keyring::State::NoDefault: return "NoDefault";
    }
    return "?";
}

Keyring::Keyring(State state) {
    if (!std::getenv("WENMAR_AI_PRIVATE_BUS") || !bus()) {
        failure_ = "no private session bus (dbus-run-session missing?)";
        return;
    }
    // A service already on the bus would answer in place of the one under test, so the set-up
    // stops here.
    if (served()) {
        failure_ = "the private bus already has a secret service";
        return;
    }
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
        base::makeFolders(dir_ / sub, 0700);
    data_ = dir_ / "data";
    // Set for the whole process and before the spawn: the daemon and the app code under test both
    // have to see these folders. The values stay set after this object is gone.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    if (state == State::Absent) return;
    // Without --unlock the daemon creates no login collection, which is how the state without a
    // default comes about.
    if (!start(state != State::NoDefault)) return;
    if (state == State::NoDefault) {
        if (defaultPath() != "/") failure_ = "the keyring made a default collection by itself";
        return;
    }
    // Owning the bus name comes before the login collection is ready, so the alias is waited for
    // separately.
    if (!waitFor([] { return defaultPath() != "/"; }, 10)) {
        failure_ = "the keyring did not unlock its login collection";
        return;
    }
    if (state == State::Locked) {
        std::string path = defaultPath();
        const char* paths[] = {path.c_str(), nullptr};
        // The collection has to exist before it can be locked, so this state goes through the
        // unlocked one first. The reply is only freed; the Locked property read afterwards decides
        // whether it worked.
        GVariant* r = callBus(kName, kPath, "org.freedesktop.Secret.Service", "Lock",
                              g_variant_new("(^ao)", paths), "(aoo)");
        if (r) g_variant_unref(r);
        if (!defaultLocked()) failure_ = "the keyring would not lock";
    }
}

Keyring::~Keyring() { stop(); }

bool Keyring::start(bool unlock) {
    int in[2];
    // Close-on-exec keeps the daemon from inheriting the write end, which would stop it from ever
    // seeing the end of its input. The dup2 onto descriptor 0 clears the flag for that copy.
    if (pipe2(in, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return false;
    }
    auto logFile = dir_ / "keyring.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                               const_cast<char*>("--components=secrets")};
    if (unlock) args.push_back(const_cast<char*>("--unlock"));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "gnome-keyring-daemon", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        pid_ = -1;
        failure_ = "gnome-keyring-daemon cannot be started";
        return false;
    }
    if (unlock) {
        // Any non-empty password unlocks (and creates) the login keyring.
        const char pw[] = "wenmar-test";
        // sizeof counts the terminating zero, so one is taken off to send only the letters. These
        // few bytes fit into the pipe's buffer, so the write does not wait for the daemon to read.
        ssize_t ignored = write(in[1], pw, sizeof pw - 1);
        (void)ignored;
    }
    // Closed with or without a password: this is the end of file on the daemon's standard input.
    close(in[1]);
    // On a time-out pid_ stays set, so the destructor still ends the process.
    if (!waitFor(served, 10)) {
        failure_ = "gnome-keyring-daemon did not claim the secret service";
        return false;
    }
    return true;
}

void Keyring::pause() {
    if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void Keyring::resume() {
    if (pid_ > 0 && paused_) kill(pid_, SIGCONT);
    paused_ = false;
}

void Keyring::stop() {
    if (pid_ <= 0) return;
    // A stopped process does not act on SIGTERM until it is continued.
    resume();
    kill(pid_, SIGTERM);
    int status = 0;
    // waitpid with WNOHANG both polls and reaps. After 5 s SIGKILL follows, and then a blocking
    // wait, so no zombie is left.
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // The bus may drop the name slightly after the exit. Returning earlier could make the next
    // Keyring find the service still there and refuse to start.
    waitFor([] { return !served(); }, 5);
}

std::string Keyring::log() const {
    auto bytes = base::readWhole(dir_ / "keyring.log");
    return bytes ? bytes->str() : std::string();
}

// False also covers no default collection and a failed call, so only true is a definite answer.
bool Keyring::defaultLocked() const {
    std::string path = defaultPath();
    if (path == "/") return false;
    GVariant* r = callBus(kName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    if (!r) return false;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    bool locked = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    g_variant_unref(r);
    return locked;
}

bool Keyring::store(const std::string& service, const std::string& account, const std::string& secret) {
    // The secret goes in through standard input, with printf %s so that no newline is added to it.
    // Success is judged by silence: any message, errors included, makes the result false.
    std::string cmd = "printf %s " + quoted(secret) + " | secret-tool store --label=test service " + quoted(service) +
                      " account " + quoted(account) + " 2>&1";
    return run(cmd).empty();
}

std::string Keyring::lookup(const std::string& service, const std::string& account) {
    // Errors are discarded, so a missing item reads as an empty string.
    return run("secret-tool lookup service " + quoted(service) + " account " + quoted(account) + " 2>/dev/null");
}

bool Keyring::storeBeside(const std::string& service, const std::string& account, const std::string& secret) {
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (!s) return false;
    SecretCollection* c = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                           nullptr, nullptr);
    bool ok = false;
    if (c) {
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        // The table has no free functions and only borrows these strings, which therefore have to
        // live until the item is created.
        g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"), const_cast<char*>("org.freedesktop.Secret.Generic"));
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // CREATE_NONE leaves out the replace flag, so an item with equal attributes stays and a
        // second one is added.
        SecretItem* item = secret_item_create_sync(c, nullptr, attrs, "test", value, SECRET_ITEM_CREATE_NONE, nullptr,
                                                   nullptr);
        ok = item != nullptr;
        if (item) g_object_unref(item);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        g_object_unref(c);
    }
    g_object_unref(s);
    return ok;
}

int Keyring::count(const std::string& service, const std::string& account) {
    auto out = run("secret-tool search --all service " + quoted(service) + " account " + quoted(account) + " 2>&1");
    int n = 0;
    // Each item found starts with its path in brackets on a line of its own. Only a "[/" at the
    // start of a line counts, so a label or secret containing those characters adds nothing.
    for (size_t pos = 0; (pos = out.find("[/", pos)) != std::string::npos; ++pos)
        if (pos == 0 || out[pos - 1] == '\n') ++n;
    return n;
}

}  // namespace wenmar::aitest
