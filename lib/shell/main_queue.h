#pragma once
// Work handed to the window thread from any thread, run there in the order it was posted.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell::detail {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    /// False once closed; `task` is then dropped on the calling thread.
    bool post(std::function<void()> task);
    /// Stops accepting work and drops what is queued (on the window thread).
    void close();
    bool open() const;

private:
    void drain();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace shell::detail
