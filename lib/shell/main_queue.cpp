/*
 * Passes tasks to the GLib main loop through a locked queue that one idle source empties. `post`
 * adds a source only when none is pending, and `drain` runs the tasks one by one until the queue
 * is empty or closed.
 */
#include "shell/main_queue.h"

#include <glib.h>

namespace shell::detail {

bool MainQueue::post(std::function<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) {
        // One idle source at a time drains the whole queue, so the order holds across sources.
        auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
        // The source owns a shared pointer to the queue, so the queue lives until the source is
        // destroyed and its notify function deletes that pointer.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
                return G_SOURCE_REMOVE;
            },
            self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    }
    return true;
}

void MainQueue::drain() {
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty() || closed_) {
                // Cleared under the lock that saw the queue empty, so a task posted right
                // afterwards gets a new source.
                scheduled_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, so a task may itself call `post` or `close`.
        task();
    }
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // The tasks are destroyed after the lock is released: a destructor of something they
        // captured may call back into this queue, whose mutex is not recursive.
        dropped.swap(tasks_);
    }
}

bool MainQueue::open() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

}  // namespace shell::detail
