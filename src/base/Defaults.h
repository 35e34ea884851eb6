#pragma once
#include "base/Json.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace wenmar::base {

// The user defaults: a JSON object held in memory, kept in one file. Safe from any
// thread. Writes are coalesced: a change marks the store dirty and a writer thread
// saves it (atomically) a moment later; flush() and the destructor save at once.
class Defaults {
public:
    // The standard store: <config>/wenmar/defaults.json.
    static std::filesystem::path standardPath();

    explicit Defaults(std::filesystem::path file, double coalesceSeconds = 0.3);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    std::optional<Json> object(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;  // text values only
    // Whole numbers within the signed 64-bit range only: a larger one is no integer
    // here (it would wrap), nor is a fraction, a boolean or a text.
    std::optional<int64_t> integer(const std::string& key) const;
    void set(const std::string& key, Json value);
    void remove(const std::string& key);
    // Saves now, when anything changed; returns once the file on disk holds every
    // change made before the call. False when that file could not be written.
    bool flush();
    const std::filesystem::path& file() const { return file_; }

private:
    void writer();
    bool saveLocked(std::unique_lock<std::mutex>& lock);

    std::filesystem::path file_;
    double coalesce_;
    // Held through a whole save, so saves reach the disk in the order of their contents.
    std::mutex saveMu_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Json values_ = Json::object();
    bool dirty_ = false;
    bool unsaved_ = false;  // the last save failed
    bool told_ = false;     // a failed save has been reported (under saveMu_)
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wenmar::base
