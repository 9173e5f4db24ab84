// Lines read from a pipe by a thread of their own and kept for whoever asks: the local
// service's output, the captured standard error.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class PipeLines {
  public:
    ~PipeLines() { join(); }

    // Reads `fd` until its end and closes it; `each` sees every complete line before it is
    // kept. An unfinished last line is kept as it is.
    void start(int fd, std::function<void(std::string const&)> each = {});
    // Waits for the end of the input.
    void join();

    // Every line so far; `from` skips the first lines.
    std::vector<std::string> lines(std::size_t from = 0);
    std::size_t line_count();
    bool ended();
    // Waits, at most `timeout` seconds and no longer than the input lasts, until `done` holds
    // for the lines so far; whether it holds.
    bool wait(double timeout, std::function<bool(std::vector<std::string> const&)> const& done);

  private:
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

}  // namespace sim
