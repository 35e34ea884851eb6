#include "base/Defaults.h"

#include "base/Files.h"
#include "base/Paths.h"

#include <chrono>

namespace wenmar::base {

std::filesystem::path Defaults::standardPath() { return paths::config() / "wenmar" / "defaults.json"; }

Defaults::Defaults(std::filesystem::path file, double coalesceSeconds)
    : file_(std::move(file)), coalesce_(coalesceSeconds) {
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

void Defaults::flush() {
    // One save at a time, each taking its snapshot after the one before has landed:
    // the file always ends at the newest state, whoever saves.
    std::lock_guard saving(saveMu_);
    std::string text;
    {
        std::lock_guard lock(mu_);
        if (!dirty_) return;
        text = values_.dump(2, ' ', false, Json::error_handler_t::replace);
        dirty_ = false;
    }
    makeFolders(file_.parent_path(), 0700);
    atomicWrite(file_, text, 0600);
}

void Defaults::writer() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || dirty_; });
        if (stopping_) return;
        // Let a burst of changes (a window being dragged) settle into one write.
        cv_.wait_for(lock, std::chrono::duration<double>(coalesce_), [&] { return stopping_; });
        if (stopping_) return;
        lock.unlock();
        flush();
        lock.lock();
    }
}

}  // namespace wenmar::base
