#include "base/Defaults.h"

#include "base/Files.h"
#include "base/Paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace wenmar::base {

std::filesystem::path Defaults::standardPath() { return paths::config() / "wenmar" / "defaults.json"; }

Defaults::Defaults(std::filesystem::path file, double coalesceSeconds)
    : file_(std::move(file)), coalesce_(coalesceSeconds) {
    // A missing, unparsable or non-object file leaves values_ the empty object it starts as.
    if (auto bytes = readWhole(file_)) {
        if (auto j = parseJson(bytes->view()); j && j->is_object()) values_ = std::move(*j);
    }
    thread_ = std::thread([this] { writer(); });
}

Defaults::~Defaults() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // With the writer joined, this saves what it left behind when stopping_ cut its wait short.
    flush();
}

std::optional<Json> Defaults::object(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> Defaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<int64_t> Defaults::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    // Unsigned first: an unsigned number also counts as an integer, and read as a
    // signed one a value beyond that range wraps.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    return std::nullopt;
}

void Defaults::set(const std::string& key, Json value) {
    {
        std::lock_guard lock(mu_);
        values_[key] = std::move(value);
        dirty_ = true;
    }
    cv_.notify_all();
}

void Defaults::remove(const std::string& key) {
    {
        std::lock_guard lock(mu_);
        if (values_.erase(key) == 0) return;
        dirty_ = true;
    }
    cv_.notify_all();
}

bool Defaults::flush() {
    std::lock_guard save(saveMu_);
    std::unique_lock lock(mu_);
    // After a failed save the disk lags behind memory even when nothing changed since.
    if (!dirty_ && !unsaved_) return true;
    return saveLocked(lock);
}

// Called with saveMu_ and mu_ held; mu_ is let go while the file is written.
bool Defaults::saveLocked(std::unique_lock<std::mutex>& lock) {
    std::string text = values_.dump(2, ' ', false, Json::error_handler_t::replace);
    dirty_ = false;
    lock.unlock();
    makeFolders(file_.parent_path(), 0700);
    bool ok = atomicWrite(file_, text, 0600);
    if (!ok && !told_) {
        // Once per run: the same failure comes back with every later change.
        told_ = true;
        std::fprintf(stderr, "wenmar: settings cannot be saved to %s: %s\n", file_.c_str(), std::strerror(errno));
    }
    lock.lock();
    unsaved_ = !ok;
    return ok;
}

// Later changes do not extend the delay: with 0.3 seconds, changes at 0, 0.1 and 0.2 share one
// write at about 0.3.
void Defaults::writer() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || dirty_; });
        if (stopping_) return;
        // Let a burst of changes (a window being dragged) settle into one write.
        cv_.wait_for(lock, std::chrono::duration<double>(coalesce_), [&] { return stopping_; });
        if (stopping_) return;
        if (!dirty_) continue;
        // Taking saveMu_ with mu_ still held would reverse the order flush() uses and could
        // deadlock.
        lock.unlock();
        {
            std::lock_guard save(saveMu_);
            std::unique_lock inner(mu_);
            if (dirty_) saveLocked(inner);
        }
        lock.lock();
    }
}

}  // namespace wenmar::base
