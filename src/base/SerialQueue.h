#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wenmar::base {

// A named worker thread running tasks one at a time, in order.
class SerialQueue {
public:
    using Fn = std::function<void()>;
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // finishes the queued tasks, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Fn fn);
    // Runs fn on the queue and waits for it; called on the queue itself it runs at once.
    void sync(const Fn& fn);
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();
    std::string label_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Fn> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wenmar::base
