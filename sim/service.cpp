/*
 * Runs the local service as a child process over two pipes and talks to its connect page over
 * plain sockets. launch forks the child and wait_ready then reads the page's address and port from
 * its output; after that send and wait_line exchange commands and answers, until stop or the
 * destructor ends it. The free functions share no state with the process: port_problem probes an
 * address by binding to it, and link_code, form_encode and post_form cover the steps of confirming
 * a code. Failures come back as texts, with an empty string for success.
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>

#include "quilora/protocol.hpp"

namespace sim {
namespace {

// Waits up to `seconds` for the child to end; true when it has been reaped.
bool reap(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended too.
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(20000);
    }
}

// Writes all of `data` (the simulator ignores SIGPIPE); false when the reader has gone.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A pipe or socket may take only part of the data, so the loop goes on with what is left.
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The IPv4 address `address` with `port`; nothing for a text that is not one.
std::optional<sockaddr_in> ipv4(std::string const& address, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton takes dotted numbers only, so a host name such as localhost gives nothing.
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return std::nullopt;
    return where;
}

}  // namespace

StandinProcess::~StandinProcess() { stop(); }

std::string StandinProcess::launch(StandinOptions const& options) {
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
    // argv points into the strings of args, so args must not change from here until execv.
    // Building it before the fork also spares the child any allocation.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the started program. If it inherited the write end
    // of its own input, closing input_ in stop would never give it an end of file.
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
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that.
        if (getppid() != parent) _exit(1);
        // The copies made by dup2 do not carry close-on-exec, so they survive execv. Output and
        // errors share one pipe and arrive as one stream of lines.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // execv does not search PATH, so options.java has to be a path. If it fails, launch has
        // still returned success in the parent; the message below goes into the output pipe, where
        // wait_ready can report it as the last line.
        execv(argv[0], argv.data());
        char const message[] = "cannot start java\n";
        (void)!write(2, message, sizeof message - 1);
        // _exit skips the exit handlers and stream buffers copied from the simulator, which exit
        // would run and flush a second time.
        _exit(127);
    }
    // The parent drops the child's ends. An open out[1] here would keep the output pipe from ever
    // reaching its end.
    close(in[0]);
    close(out[1]);
    pid_ = pid;
    input_ = in[1];
    output_.start(out[0]);
    return {};
}

std::string StandinProcess::wait_ready(double timeout) {
    auto is_ready = [](std::string const& line) { return line.starts_with("ready "); };
    output_.wait(timeout, [&](auto const& lines) { return std::ranges::any_of(lines, is_ready); });
    // Read before stop() below, which ends the process itself and would blur the difference
    // between a timeout and a service that quit on its own.
    bool ended = output_.ended();
    std::string last;
    for (auto const& line : output_.lines()) {
        if (is_ready(line)) {
            static std::regex const page(R"(connect page: (http://[^:/]+:(\d+)/connect/))");
            std::smatch match;
            if (std::regex_search(line, match, page)) {
                connect_page_ = match[1];
                connect_port_ = std::stoi(match[2]);
            }
            return {};
        }
        if (!line.empty()) last = line;
    }
    stop();
    if (!ended)
        return "the local service did not start within " + std::to_string(int(timeout)) + " s";
    return "the local service stopped at start" + (last.empty() ? std::string() : ": " + last);
}

// Escalates in steps: end of input and 3 seconds, SIGTERM and 2 more, then SIGKILL. Both fields go
// back to -1, so a second call, such as the destructor's after a failed wait_ready, neither closes
// nor signals anything again.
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
    output_.join();
}

bool StandinProcess::running() { return pid_ > 0 && !output_.ended(); }

bool StandinProcess::send(std::string const& line) {
    return input_ >= 0 && write_all(input_, line + "\n");
}

// To match only the answer to a command, take line_count() before send and pass it as `from`;
// otherwise an older line with the same prefix satisfies the wait at once.
bool StandinProcess::wait_line(std::string const& prefix, std::size_t from, double timeout) {
    return output_.wait(timeout, [&](auto const& lines) {
        // A `from` beyond the end is cut to the size, which keeps the iterator valid and leaves an
        // empty range.
        return std::any_of(lines.begin() + std::min(from, lines.size()), lines.end(),
                           [&](std::string const& line) { return line.starts_with(prefix); });
    });
}

std::string port_problem(std::string const& address, int port) {
    auto where = ipv4(address, port);
    if (!where) return address + " is not an IPv4 address";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    int one = 1;
    // Lets the bind succeed while old connections on the port linger in TIME_WAIT, so a recent run
    // does not make the port look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int result = bind(fd, reinterpret_cast<sockaddr*>(&*where), sizeof *where);
    // Saved at once, because close may overwrite errno.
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

// Goes through the text line by line, the last one included even without a newline. A line made of
// AB12, the separator and the connect page address gives AB12; one that starts with the separator
// has no code and is passed over.
std::optional<std::u16string> link_code(std::u16string_view account_text) {
    constexpr std::u16string_view separator = u"   \u00B7   ";
    std::size_t start = 0;
    while (start <= account_text.size()) {
        std::size_t end = account_text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = account_text.size();
        std::u16string_view line = account_text.substr(start, end - start);
        std::size_t sep = line.find(separator);
        if (sep != std::u16string_view::npos && sep > 0 &&
            line.ends_with(quilora::protocol::kConnectPage))
            return std::u16string(line.substr(0, sep));
        start = end + 1;
    }
    return std::nullopt;
}

std::string form_encode(std::string_view value) {
    static char const hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 127 are valid for isalnum and index hex correctly: é is the
    // bytes C3 A9 and becomes %C3%A9, while "a b&" becomes a+b%26.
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

// An empty return means only that an HTTP answer arrived: a 404 counts as well, so the caller has
// to look at the status line in `response`. The body is sent as given, so its values must already
// have gone through form_encode.
std::string post_form(std::string const& address, int port, std::string const& path,
                      std::string const& body, std::string& response) {
    auto where = ipv4(address, port);
    if (port <= 0 || !where) return "no connect page address";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    // The 5 seconds apply to each blocking call, not to the whole exchange.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&*where), sizeof *where) != 0) {
        std::string error = std::strerror(errno);
        close(fd);
        return "cannot reach the connect page: " + error;
    }
    std::string request = "POST " + path + " HTTP/1.0\r\nHost: " + address + ":" +
                          std::to_string(port) +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (!write_all(fd, request)) {
        close(fd);
        return "the connect page closed the connection";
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
        // With Connection: close the server marks the end of its answer by closing, so the answer
        // is read to end of file and no length is parsed.
        if (n == 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!response.starts_with("HTTP/1.")) return "not an HTTP answer from the connect page";
    return {};
}

}  // namespace sim
