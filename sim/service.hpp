// The service side of the simulator: the local stand-in service as a child process (its
// request log read line by line, commands written to its standard input; the native
// end-to-end test starts it the same way), a check that its port is free, and confirming a
// linking code on its connect page: the code read off the screen, the plain HTTP form post.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines.hpp"

namespace sim {

struct StandinOptions {
    std::string java;        // the java launcher
    std::string class_path;  // the stand-in's JAR and Android's org.json
    std::string address;     // loopback address for HTTPS port 443 and the connect page
    std::string keystore, password;
    std::vector<std::string> accounts;  // TOKEN=NAME pairs the service knows from the start
    std::vector<std::string> extra;     // further arguments of its command line, last
};

class StandinProcess {
  public:
    ~StandinProcess();

    // Starts the service process. Returns an error text, empty on success.
    std::string launch(StandinOptions const& options);
    // Waits (at most `timeout` seconds) until the service listens; stops it when it does not.
    // Returns an error text, empty on success.
    std::string wait_ready(double timeout);
    // Stops it: ends its standard input, then signals it if it does not stop by itself.
    void stop();
    bool running();

    // Writes one command line to its standard input.
    bool send(std::string const& line);
    // Every line it printed so far; `from` skips the first lines.
    std::vector<std::string> lines(std::size_t from = 0) { return output_.lines(from); }
    std::size_t line_count() { return output_.line_count(); }
    // Waits until a line that starts with `prefix` appears after line `from`.
    bool wait_line(std::string const& prefix, std::size_t from, double timeout);

    // "http://<address>:<port>/connect/", known once it listens.
    std::string connect_page() const { return connect_page_; }
    int connect_port() const { return connect_port_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    PipeLines output_;
    std::string connect_page_;
    int connect_port_ = -1;
};

// Empty when a server could listen on address:port now; else what is in the way.
std::string port_problem(std::string const& address, int port);

// The linking code shown in the account text: the line that ends in "<host>/connect/" holds
// the code before its "   ·   " separator.
std::optional<std::u16string> link_code(std::u16string_view account_text);

// Percent-encodes a form value (UTF-8 bytes; space as "+").
std::string form_encode(std::string_view value);

// Posts a form to http://address:port<path> and returns the whole response (status line,
// headers and body) in `response`. Returns an error text, empty on success.
std::string post_form(std::string const& address, int port, std::string const& path,
                      std::string const& body, std::string& response);

}  // namespace sim
