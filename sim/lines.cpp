/*
 * Reads a file descriptor on a thread of its own and keeps its lines for other threads. The reader
 * appends under the mutex and signals the condition variable, which wakes wait; lines hands out
 * copies taken under the same mutex. Start it once per object: the end flag is never reset, and
 * join returns only when reading is over.
 */
#include "lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sim {

void PipeLines::start(int fd, std::function<void(std::string const&)> each) {
    reader_ = std::thread([this, fd, each = std::move(each)] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // Runs on the reader thread before the lock is taken, so a slow callback delays
                // reading but does not block the getters.
                if (each) each(line);
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(line));
                changed_.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mutex_);
        if (!pending.empty()) lines_.push_back(pending);
        ended_ = true;
        changed_.notify_all();
    });
}

void PipeLines::join() {
    if (reader_.joinable()) reader_.join();
}

std::vector<std::string> PipeLines::lines(std::size_t from) {
    std::lock_guard lock(mutex_);
    if (from >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::size_t PipeLines::line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

bool PipeLines::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool PipeLines::wait(double timeout,
                     std::function<bool(std::vector<std::string> const&)> const& done) {
    std::unique_lock lock(mutex_);
    // done runs with the mutex held, so it must not call back into this object.
    changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                      [&] { return ended_ || done(lines_); });
    return done(lines_);
}

}  // namespace sim
