/*
 * Runs a Java service as a child process, keeps what it prints as lines and feeds it commands; two
 * socket helpers test a port and post a form. launch forks the child and starts a thread in
 * read_output, then wait_ready takes the connect page's address from the child's ready line. That
 * thread shares lines_ and output_closed_ with the callers under mutex_ and signals each change
 * through changed_. launch, wait_ready, port_problem and post_form return an empty string on
 * success and a message on failure.
 */
#include "service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>

namespace sim {
namespace {

// Waits up to `seconds` for the child to end; true when it has been reaped.
bool reap(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended too. The
        // deadline is tested after waitpid, so even zero seconds gives one check.
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(20000);
    }
}

}  // namespace

// Destroying a std::thread that is still joinable terminates the program, so the destructor relies
// on stop to join the reader.
StandinProcess::~StandinProcess() { stop(); }

std::string StandinProcess::launch(StandinOptions const& options) {
    address_ = options.address;
    std::vector<std::string> args = {options.java,       "-cp",
                                     options.class_path, "dev.velmorrow.quilora.standin.Main",
                                     "--address",        options.address,
                                     "--keystore",       options.keystore,
                                     "--password",       options.password,
                                     "--http-port",      "0",
                                     "--demo",           "--commands"};
    for (auto const& account : options.accounts) {
        args.push_back("--account");
        args.push_back(account);
    }
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // O_CLOEXEC closes the original pipe ends in the child at exec. If the child kept a copy of
    // in[1], closing input_ in stop would never reach it as end of input.
    if (pipe2(in, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return std::string("pipe: ") + std::strerror(errno);
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        // The service ends with the simulator, however the simulator ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl sends no signal any more, so the child checks that it
        // still has the same parent. Linux ties the signal to the thread that forked, so launch
        // belongs on a thread that lives as long as the service.
        if (getppid() != parent) _exit(1);
        // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 stay open in the
        // service. Output and errors share one pipe and arrive in one list of lines.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // execv does not search PATH and returns only on failure. The message then travels through
        // the pipe, so wait_ready can report it as the last line; _exit skips the exit handlers
        // and stdio buffers inherited from the simulator.
        execv(argv[0], argv.data());
        char const message[] = "cannot start java\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(127);
    }
    close(in[0]);
    // While the simulator held this end open, the reader would never see the end of the output.
    close(out[1]);
    pid_ = pid;
    input_ = in[1];
    // The reader thread owns this descriptor from here on and closes it itself.
    reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
    return {};
}

std::string StandinProcess::wait_ready(double timeout) {
    std::unique_lock lock(mutex_);
    // Closed output also ends the wait, so a service that fails at once is reported without using
    // up the timeout.
    bool ready = changed_.wait_for(lock, std::chrono::duration<double>(timeout), [this] {
        if (output_closed_) return true;
        for (auto const& line : lines_)
            if (line.starts_with("ready ")) return true;
        return false;
    });
    std::string last;
    for (auto const& line : lines_) {
        if (line.starts_with("ready ")) {
            static std::regex const page(R"(connect page: (http://[^:/]+:(\d+)/connect/))");
            std::smatch m;
            if (std::regex_search(line, m, page)) {
                connect_page_ = m[1];
                connect_port_ = std::stoi(m[2]);
            }
            return {};
        }
        if (!line.empty()) last = line;
    }
    // stop joins the reader, which needs mutex_ to store its last lines, so holding the lock here
    // would deadlock.
    lock.unlock();
    stop();
    if (!ready)
        return "the local service did not start within " + std::to_string(int(timeout)) + " s";
    return "the local service stopped at start" + (last.empty() ? std::string() : ": " + last);
}

// Body of the reader thread. Reads do not respect line ends, so pending carries the unfinished
// part over: "rea" followed by "dy x\nab" stores "ready x" and keeps "ab".
void StandinProcess::read_output(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex_);
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // Output that ends without a line feed still gives a last line, stored before output_closed_
    // wakes the waiters.
    if (!pending.empty()) lines_.push_back(pending);
    output_closed_ = true;
    changed_.notify_all();
}

// Ends the service in steps of growing force: end of input with 3 s to react, SIGTERM with 2 s,
// then SIGKILL. Each field is reset once handled, so a second call does nothing.
void StandinProcess::stop() {
    if (input_ >= 0) {
        close(input_);  // the service's command loop ends and the service stops
        input_ = -1;
    }
    if (pid_ > 0) {
        if (!reap(pid_, 3)) {
            kill(pid_, SIGTERM);
            if (!reap(pid_, 2)) {
                kill(pid_, SIGKILL);
                reap(pid_, 2);
            }
        }
        pid_ = -1;
    }
    // Joined last, because read_output returns only when the writing end of the output pipe is
    // closed, which the end of the child brings about.
    if (reader_.joinable()) reader_.join();
}

// Judges by the output pipe instead of waitpid, which leaves the reaping to stop.
bool StandinProcess::running() {
    if (pid_ <= 0) return false;
    std::lock_guard lock(mutex_);
    return !output_closed_;
}

bool StandinProcess::send(std::string const& line) {
    if (input_ < 0) return false;
    std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is written from where the last write
    // stopped.
    while (done < text.size()) {
        ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns a copy, since the reader may grow lines_ as soon as the lock is released.
std::vector<std::string> StandinProcess::lines(std::size_t from) {
    std::lock_guard lock(mutex_);
    if (from >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::size_t StandinProcess::line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

// To wait for the answer to a command, take line_count before send and pass it as from; with 10
// lines stored, the search starts at index 10 and skips older matches. The result is false on
// timeout and also once the output has closed.
bool StandinProcess::wait_line(std::string const& prefix, std::size_t from, double timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].starts_with(prefix)) return true;
        return output_closed_;
    }) && !output_closed_;
}

// Tries the port by binding to it and closing the socket at once, so the answer holds only for
// that moment.
std::string port_problem(std::string const& address, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return address + " is not an IPv4 address";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    int one = 1;
    // Lets the bind succeed while old connections of the port are still in TIME_WAIT; a listening
    // socket still gives EADDRINUSE.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int result = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    // Saved before close, which may overwrite errno.
    int error = errno;
    close(fd);
    if (result == 0) return {};
    std::string at = address + ":" + std::to_string(port);
    if (error == EADDRINUSE)
        return "port " + std::to_string(port) + " on " + address +
               " is taken by another program; stop it (see: ss -ltnp) or choose another "
               "loopback address with --address";
    if (error == EACCES)
        return "listening on " + at + " needs root (or the capability to bind low ports)";
    if (error == EADDRNOTAVAIL) return address + " is not an address of this machine";
    return "cannot listen on " + at + ": " + std::strerror(error);
}

std::string form_encode(std::string_view value) {
    static char const hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep isalnum and the hex index in range for values from 0x80 up. "a b&"
    // becomes "a+b%26": '&' is 0x26, so its digits are hex[2] and hex[6].
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Sends body as it stands, so its values must have gone through form_encode. On success response
// holds status line, headers and content; the status code is left to the caller.
std::string post_form(std::string const& address, int port, std::string const& path,
                      std::string const& body, std::string& response) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return "no connect page address";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    // The 5 seconds limit each single socket call, not the whole exchange; a call that runs out
    // fails and takes the error path.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        std::string error = std::strerror(errno);
        close(fd);
        return "cannot reach the connect page: " + error;
    }
    // With HTTP/1.0 and "Connection: close" the server marks the end of its answer by closing, so
    // the reading loop needs no length or chunk handling.
    std::string request = "POST " + path + " HTTP/1.0\r\nHost: " + address + ":" +
                          std::to_string(port) +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t done = 0;
    while (done < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the simulator.
        ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return "the connect page closed the connection";
        }
        done += static_cast<std::size_t>(n);
    }
    response.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return "no answer from the connect page";
        }
        if (n == 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!response.starts_with("HTTP/1.")) return "not an HTTP answer from the connect page";
    return {};
}

}  // namespace sim
