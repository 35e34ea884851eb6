#pragma once
#include "base/Json.h"

#include <condition_variable>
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
    void set(const std::string& key, Json value);
    void remove(const std::string& key);
    void flush();
    const std::filesystem::path& file() const { return file_; }

private:
    void writer();

    std::filesystem::path file_;
    double coalesce_;
    std::mutex saveMu_;  // taken before mu_, held for a whole save
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Json values_ = Json::object();
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wenmar::base
