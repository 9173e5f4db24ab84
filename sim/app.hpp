// The simulator as a whole: its data folder, the captured log (the Android log and the
// platform logger both write to standard error here), the local service and the game.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game.hpp"
#include "lines.hpp"
#include "service.hpp"

namespace sim {

struct Config {
    std::filesystem::path data = "sim-data";
    std::string address = "127.0.0.90";
    std::filesystem::path script;  // empty: the interactive front end
    bool local_service = true;     // false: talk to the configured origin as it is
    std::string origin;
    // Build outputs.
    std::filesystem::path mod, standin_jar, json_jar, java, tls_dir;
    std::string tls_password;
};

// Takes over standard error: every line written to it (by this process, the JVM and the
// libraries) is kept, appended to a file and available to the front end.
class LogCapture : public PipeLines {
  public:
    ~LogCapture();
    std::string start(std::filesystem::path const& file);
    void stop();

  private:
    int saved_ = -1;
    int pipe_write_ = -1;
    std::ofstream file_;
};

// An exclusive lock on a data folder (its file sim.lock, which says who holds it), held until
// release() or the end of the process.
class DataLock {
  public:
    ~DataLock() { release(); }
    // Returns an error text, empty when the lock is taken.
    std::string take(std::filesystem::path const& folder, std::string const& note);
    void release();

  private:
    int fd_ = -1;
};

class App {
  public:
    explicit App(Config config) : config_(std::move(config)) {}
    ~App();

    // Makes the folders, locks the data folder, starts the local service (unless the origin is
    // elsewhere) and the game with the mod. Returns an error text, empty on success.
    std::string start();
    // Ends every process started (the local service), gives standard error back, removes
    // this run's own files and unlocks the data folder.
    void stop();

    // Seconds since start() began.
    double elapsed() const;

    Config const& config() const { return config_; }
    // Whether this run wrote to the data folder's log (false when it stopped before).
    bool logged() const { return logged_; }
    Game& game() { return game_; }
    StandinProcess& service() { return service_; }
    LogCapture& log() { return log_; }
    std::filesystem::path files() const { return config_.data / "files"; }
    std::filesystem::path levels() const { return config_.data / "CustomLevels"; }
    std::filesystem::path session_file() const { return files() / "QuiloraRuvud" / "session.json"; }

    // Switches the local service's failure mode; returns an error text, empty on success.
    std::string set_failure(std::string const& mode);
    std::string failure() const { return failure_; }
    // Confirms the linking code shown on the screen through the connect page, as a person
    // would in a browser. Returns an error text, empty on success; `code` gets the code.
    std::string confirm(std::string const& name, std::string* code = nullptr);
    // The connect page as a browser on this machine reaches it ("" without a local service).
    std::string local_connect_page() const;
    // The address a browser on this machine should open for an address the mod opened: the
    // local connect page in place of the origin's, anything else as it is.
    std::string browser_address(std::string const& opened) const;

  private:
    Config config_;
    Game game_;
    StandinProcess service_;
    LogCapture log_;
    DataLock lock_;
    std::filesystem::path run_dir_;  // this run's own files (the hosts file)
    std::string failure_ = "off";
    std::chrono::steady_clock::time_point started_;
    bool running_ = false, logged_ = false;
};

}  // namespace sim
