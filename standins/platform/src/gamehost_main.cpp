// The game host program: a game process on this machine. It creates the JVM, opens the mod
// library the way the mod loader does (dlopen, setup, late_load), then runs the simulated
// main thread.
//
//   quilora-gamehost --mod <libquilora-ruvud.so> [--files DIR] [--levels DIR]
//                    [--game normal|without-finish] [--seconds S] [--open-screen]
//                    [-D... / -X... JVM options]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostplatform/bsml.hpp"
#include "hostplatform/events.hpp"
#include "hostplatform/game.hpp"
#include "hostplatform/gamehost.hpp"
#include "hostplatform/modloader.hpp"
#include "scotland2/shared/modloader.h"
#include "songcore/shared/SongCore.hpp"

int main(int argc, char** argv) {
    // Has to come before the loop below, which ends the program with status 2 on an argument it
    // does not know, and -D or -X would be one.
    auto jvmOptions = hostplatform::gamehost::take_jvm_options(argc, argv);
    std::string mod, files = ".", levels = ".";
    double seconds = 1;
    bool openScreen = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances the loop's own i by reference, so the loop does not see the value as an option.
        // With "--seconds" as the last argument, i + 1 equals argc and the program exits with
        // status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--mod") {
            mod = value();
        } else if (arg == "--files") {
            files = value();
        } else if (arg == "--levels") {
            levels = value();
        } else if (arg == "--seconds") {
            // atof gives 0 for text that is not a number.
            seconds = std::atof(value().c_str());
        } else if (arg == "--open-screen") {
            openScreen = true;
        } else if (arg == "--game") {
            std::string shape = value();
            // Takes effect during parsing, before the mod is opened.
            hostplatform::game::set_shape(shape == "without-finish"
                                              ? hostplatform::game::Shape::WithoutFinish
                                              : hostplatform::game::Shape::Normal);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (mod.empty()) {
        std::fprintf(stderr, "usage: %s --mod <library> [options]\n", argv[0]);
        return 2;
    }

    hostplatform::events::set_echo(true);
    hostplatform::modloader::set_files_dir(files);
    hostplatform::songcore::set_preferred_path(levels);
    // The folders and the VM are set before open_mod, because dlopen already runs the library's
    // static constructors and setup follows directly; both can then find modloader_jvm filled.
    hostplatform::gamehost::create_jvm(jvmOptions);

    std::string error;
    void* handle = hostplatform::modloader::open_mod(mod, &error);
    if (!handle) {
        std::fprintf(stderr, "cannot open %s: %s\n", mod.c_str(), error.c_str());
        return 1;
    }
    // The result is ignored, so a library without late_load still goes on to the frames below.
    hostplatform::modloader::late_load(handle);

    hostplatform::bsml::run_frame();
    // Entry 0 exists only if the menu is not empty; without entries the --open-screen option has
    // no effect. The check comes after the first frame, so entries added during that frame count.
    if (openScreen && !hostplatform::bsml::menu_entries().empty())
        hostplatform::bsml::open_screen(0);
    hostplatform::bsml::run_for(seconds);
    std::fprintf(stderr, "game host: done\n");
    return 0;
}
