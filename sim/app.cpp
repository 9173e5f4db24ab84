/*
 * Runs the mod outside the headset: one App locks a data folder, turns standard error into a log,
 * optionally launches a local service, and starts the game with JVM options that lead to that
 * service. Control runs through start(), where each step returns an error text and the first
 * non-empty one ends the start-up. What was set up by then is undone by stop(), which the
 * destructor also calls. The remaining methods drive a running simulator: they switch the
 * service's failure mode, confirm a linking code read off the screen, and translate browser
 * addresses.
 */
#include "app.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hostplatform/events.hpp"
#include "quilora/protocol.hpp"

namespace sim {
namespace {
std::string const kConnectPage = utf8(quilora::protocol::kConnectPage);
}  // namespace

// ---- Log capture -----------------------------------------------------------------------------

LogCapture::~LogCapture() { stop(); }

// A log file that cannot be opened does not fail the start: the stream then tests false and
// writing is skipped, while the pipe is still set up and read. Append mode keeps the earlier runs,
// which the stamped line separates.
std::string LogCapture::start(std::filesystem::path const& file) {
    file_.open(file, std::ios::app);
    if (file_) {
        std::time_t now = std::time(nullptr);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%F %T", std::localtime(&now));
        file_ << "---- simulator started " << stamp << " ----\n";
        file_.flush();
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    std::fflush(stderr);
    // The copy gets the lowest free descriptor from 3 up, so it cannot land on a standard stream.
    // It is what stop() puts back, and a non-negative `saved_` also marks the capture as active.
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(fds[1], 2) < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::string("cannot capture standard error: ") + std::strerror(errno);
    }
    pipe_write_ = fds[1];
    PipeLines::start(fds[0], [this](std::string const& line) {
        if (file_) file_ << line << '\n' << std::flush;
    });
    return {};
}

// Does nothing unless a capture is active, so an explicit call followed by the destructor's is
// harmless.
void LogCapture::stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);  // the pipe's last writer is pipe_write_ now
    close(saved_);
    saved_ = -1;
    close(pipe_write_);
    pipe_write_ = -1;
    // Threads of the JVM may still hold the pipe through fd 2 copies; they do not: dup2 above
    // replaced fd 2 itself, so the reader sees the end once our write end is closed.
    join();
}

// ---- The simulator ---------------------------------------------------------------------------

std::string DataLock::take(std::filesystem::path const& folder, std::string const& note) {
    auto file = folder / "sim.lock";
    // Opened without truncation, because at this point the file may hold another copy's note,
    // which is read below. Close-on-exec keeps a launched program from inheriting the descriptor
    // and holding the lock after this process ends.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
    // The kernel drops this lock when the descriptor is closed or the process ends, so a sim.lock
    // file left behind blocks nobody. The non-blocking form fails at once with EWOULDBLOCK when
    // another copy holds it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept now, since pread and close may overwrite errno.
        int error = errno;
        char text[128] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        if (error != EWOULDBLOCK)
            return "cannot lock " + file.string() + ": " + std::strerror(error);
        // The holder's note is cut at 127 bytes and loses its trailing line end: "process 4242\n"
        // appears in the message as "(process 4242)". An empty note leaves the parentheses out.
        std::string holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
            holder.pop_back();
        return "the data folder " + folder.string() + " is in use by another copy of the " +
               "simulator" + (holder.empty() ? "" : " (" + holder + ")") +
               ". Quit that copy, or give this one a data folder of its own with "
               "QUILORA_SIM_DATA (and a loopback address of its own with --address), e.g. "
               "QUILORA_SIM_DATA=/tmp/second bash scripts/run.sh --address 127.0.0.91";
    }
    std::string text = note + "\n";
    (void)!ftruncate(fd, 0);
    (void)!pwrite(fd, text.data(), text.size(), 0);  // the lock holds without the note too
    fd_ = fd;
    return {};
}

// The note is cleared while the lock is still held; after the close, the text in the file could
// already be the next holder's.
void DataLock::release() {
    if (fd_ < 0) return;
    (void)!ftruncate(fd_, 0);
    close(fd_);
    fd_ = -1;
}

App::~App() { stop(); }

std::string App::start() {
    started_ = std::chrono::steady_clock::now();
    std::error_code error;
    std::filesystem::create_directories(config_.data, error);
    if (error) return "cannot make " + config_.data.string() + ": " + error.message();
    // One copy at a time uses a data folder: two would overwrite each other's session.
    std::string note = "process " + std::to_string(getpid());
    if (config_.local_service) note += ", local service on " + config_.address;
    if (auto problem = lock_.take(config_.data, note); !problem.empty()) return problem;
    // Set only once the lock is held: from here on a failed start has something for stop() to
    // undo, and before it stop() returns at once.
    running_ = true;
    for (auto const& folder : {files(), levels()}) {
        std::filesystem::create_directories(folder, error);
        if (error) return "cannot make " + folder.string() + ": " + error.message();
    }
    logged_ = true;
    if (auto problem = log_.start(config_.data / "sim.log"); !problem.empty()) return problem;

    // The simulator handles its own signals (quitting ends the local service first).
    std::vector<std::string> jvm_options = {"-Xrs"};
    if (config_.local_service) {
        if (auto problem = port_problem(config_.address, 443); !problem.empty()) return problem;
        // The hosts file belongs to this run: another copy maps the host to its own address.
        std::string pattern = (std::filesystem::temp_directory_path() / "quilora-sim-XXXXXX");
        if (!mkdtemp(pattern.data()))
            return "cannot make a folder for this run in " +
                   std::filesystem::temp_directory_path().string() + ": " + std::strerror(errno);
        // Recorded before anything is written there, so that stop() removes the folder even if a
        // later step fails.
        run_dir_ = pattern;
        auto hosts = run_dir_ / "hosts";
        std::ofstream out(hosts);
        // The flush is part of the test, so a failed write shows up here and not later as a host
        // name the JVM cannot resolve.
        if (!(out << config_.address << " quilora.test\n" << std::flush))
            return "cannot write " + hosts.string();
        StandinOptions options;
        options.java = config_.java.string();
        options.class_path = config_.standin_jar.string() + ":" + config_.json_jar.string();
        options.address = config_.address;
        options.keystore = (config_.tls_dir / "server.p12").string();
        options.password = config_.tls_password;
        // The local service forgets everything when it stops; it is told about the device
        // linked in the data folder, so a linked account survives a restart as it would.
        if (auto account = linked_account(session_file()); !account.empty())
            options.accounts.push_back(account);
        if (auto problem = service_.launch(options); !problem.empty()) return problem;
        jvm_options.insert(
            jvm_options.end(),
            {
                "-Djdk.net.hosts.file=" + std::filesystem::absolute(hosts).string(),
                "-Djavax.net.ssl.trustStore=" + (config_.tls_dir / "truststore.p12").string(),
                "-Djavax.net.ssl.trustStorePassword=" + config_.tls_password,
                "-Djavax.net.ssl.trustStoreType=PKCS12",
            });
    }
    hostplatform::events::set_echo(true);  // what the platform is asked to do, in the log
    if (auto problem = game_.start(config_.mod, files(), levels(), jvm_options); !problem.empty())
        return problem;
    // Readiness is awaited only after the game has started, so the service can go on starting up
    // in the meantime.
    if (config_.local_service) {
        if (auto problem = service_.wait_ready(30); !problem.empty()) return problem;
    }
    return {};
}

// The service ends before the log, so what reaches standard error meanwhile is still captured, and
// a child sharing that stream no longer keeps the pipe open when the log waits for its end. The
// lock goes last: until then no other copy can take the data folder.
void App::stop() {
    if (!running_) return;
    running_ = false;
    service_.stop();
    log_.stop();
    if (!run_dir_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(run_dir_, error);
        run_dir_.clear();
    }
    lock_.release();
}

double App::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string App::set_failure(std::string const& mode) {
    if (!config_.local_service) return "no local service: the service is " + config_.origin;
    // Counted before the command is sent, so the wait covers a reply that comes at once and skips
    // the same line from an earlier switch.
    std::size_t from = service_.line_count();
    if (!service_.send("fail " + mode)) return "the local service is not running";
    if (!service_.wait_line("failure mode " + mode, from, 5))
        return "the local service did not take failure mode " + mode;
    failure_ = mode;
    return {};
}

// Needs a code on the screen's summary text area. `code_out` is filled before the form is sent, so
// the caller has the code even when the confirmation fails.
std::string App::confirm(std::string const& name, std::string* code_out) {
    if (!config_.local_service)
        return "no local service: confirm on " + config_.origin + kConnectPage;
    auto code = link_code(game_.area_text(quilora::protocol::kSummarySlot));
    if (!code) return "no linking code on the screen";
    std::string code8 = utf8(*code);
    if (code_out) *code_out = code8;
    std::string response;
    auto problem =
        post_form(config_.address, service_.connect_port(), kConnectPage,
                  "code=" + form_encode(code8) + "&username=" + form_encode(name), response);
    if (!problem.empty()) return problem;
    // A completed request is not yet a success: the page's own text decides.
    if (response.find("Linked to") == std::string::npos)
        return "the connect page refused code " + code8;
    return {};
}

std::string App::local_connect_page() const { return service_.connect_page(); }

// Only the prefix is swapped and the rest is kept: the origin's page followed by "?x=1" becomes
// the local page followed by "?x=1".
std::string App::browser_address(std::string const& opened) const {
    std::string origin_page = config_.origin + kConnectPage;
    if (config_.local_service && !service_.connect_page().empty() &&
        opened.starts_with(origin_page))
        return service_.connect_page() + opened.substr(origin_page.size());
    return opened;
}

}  // namespace sim
