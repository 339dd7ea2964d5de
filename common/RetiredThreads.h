// Threads that ended their own object's work (a handler that closed its port or socket from the
// thread it runs on) cannot join themselves: they are kept here and joined by the next caller on
// another thread, at the latest by the object's destructor.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

// Joins every thread of `retired` except the calling one; `lock` guards the list and is never held
// while joining.
inline void JoinRetiredThreads(std::mutex& lock, std::vector<std::thread>& retired) {
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = retired.begin(); it != retired.end();) {
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
            } else {
                done.push_back(std::move(*it));
                it = retired.erase(it);
            }
        }
    }
    for (std::thread& t : done) t.join();
}
