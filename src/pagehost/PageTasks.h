#pragma once
#include <cstdint>
#include <unordered_set>

namespace wenmar::pagehost {

// The scheme tasks whose answer waits on the page store. Main thread only.
class PageTasks {
public:
    void insert(uint64_t identity) { live_.insert(identity); }
    // True when the identity was there (and is now gone).
    bool remove(uint64_t identity) { return live_.erase(identity) > 0; }
    bool contains(uint64_t identity) const { return live_.count(identity) > 0; }
    bool empty() const { return live_.empty(); }

private:
    std::unordered_set<uint64_t> live_;
};

}  // namespace wenmar::pagehost
