// The desktop simulator: the game host with the mod loaded, the local stand-in service and a
// terminal front end (or a script of steps and checks).
//
//   quilora-sim [--data DIR] [--address A] [--script FILE]
//
// DIR holds the mod's files folder (files/), the custom-levels folder (CustomLevels/), the
// captured log (sim.log) and the hosts file that maps the service host to A.
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app.hpp"
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include "script.hpp"

namespace {

int usage(char const* problem) {
    std::fprintf(stderr,
                 "quilora-sim: %s\n"
                 "usage: quilora-sim [--data DIR] [--address 127.0.0.N] [--script FILE]\n",
                 problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sim::Config config;
    config.origin = QUILORA_SIM_ORIGIN;
    config.local_service = config.origin == "https://quilora.test";
    config.mod = QUILORA_SIM_MOD;
    config.standin_jar = QUILORA_SIM_STANDIN_JAR;
    config.json_jar = QUILORA_SIM_JSON_JAR;
    config.java = QUILORA_SIM_JAVA;
    config.tls_dir = QUILORA_SIM_TLS_DIR;
    config.tls_password = QUILORA_SIM_TLS_PASSWORD;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage("the mod on this machine");
            return 0;
        }
        if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
        if (arg == "--data")
            config.data = argv[++i];
        else if (arg == "--address")
            config.address = argv[++i];
        else if (arg == "--script")
            config.script = argv[++i];
        else
            return usage(("unknown argument " + arg).c_str());
    }
    config.data = std::filesystem::absolute(config.data).lexically_normal();
    if (config.address.rfind("127.", 0) != 0)
        return usage("--address must be a loopback address (127.x.y.z)");
    if (config.script.empty() && !(isatty(0) && isatty(1))) {
        std::fprintf(stderr,
                     "quilora-sim: the front end needs a terminal (standard input and output are "
                     "not one).\nRun it in a terminal, or give --script FILE to run steps "
                     "without one.\n");
        return 2;
    }
    if (config.script.empty()) {
        int error = 0;
        if (setupterm(nullptr, 1, &error) != OK) {
            char const* term = std::getenv("TERM");
            std::fprintf(stderr,
                         "quilora-sim: the terminal type \"%s\" is unknown here; set TERM (for "
                         "example TERM=xterm-256color), or give --script FILE.\n",
                         term ? term : "");
            return 2;
        }
    }
    // Texts are UTF-8 (the screen is Russian); fall back to C.UTF-8 where no locale is set.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_ALL, "C.UTF-8");
    signal(SIGPIPE, SIG_IGN);

    if (!config.script.empty())
        std::cout << "Starting the game host with the mod…" << std::endl;
    else
        std::cout << "Starting the local service and the game host with the mod…" << std::endl;
    sim::App app(config);
    if (auto problem = app.start(); !problem.empty()) {
        app.stop();
        std::fprintf(stderr, "quilora-sim: %s\n", problem.c_str());
        if (app.logged())
            std::fprintf(stderr, "(the log of this run is in %s)\n",
                         (config.data / "sim.log").c_str());
        return 1;
    }
    int status = config.script.empty() ? sim::run_frontend(app)
                                       : sim::run_script(app, config.script, std::cout);
    app.stop();
    if (config.script.empty()) {
        std::cout << "Stopped the game host"
                  << (config.local_service ? " and the local service" : "")
                  << ". Data folder: " << std::filesystem::absolute(config.data).string()
                  << " (kept for the next run; log in sim.log)." << std::endl;
    }
    // The JVM has no shutdown step on the headset either; leave without running its hooks.
    std::cout.flush();
    std::fflush(nullptr);
    _exit(status);
}
