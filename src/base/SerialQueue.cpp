/*
 * Runs tasks on one worker thread. async appends to a deque guarded by mu_ and wakes run, which
 * takes tasks from the front; sync is async plus a wait. The destructor sets stopping_, but run
 * returns only once the deque is empty as well.
 */
#include "base/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace wenmar::base {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes.
    pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(Fn fn) {
    {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const Fn& fn) {
    // The worker would otherwise wait for a task that only it can run, and never wake.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    async([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
    for (;;) {
        Fn fn;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called with mu_ released, so a task may itself queue more work and other threads are not
        // held up while it runs.
        fn();
    }
}

}  // namespace wenmar::base
