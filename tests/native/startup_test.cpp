// The mod library opened the way the mod loader opens it: setup, late_load and the start-up
// order, in this process (with a fixture service client embedded) and in a game host process
// whose game lacks the hook's target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "beatsaber-hook/shared/utils/hooking.hpp"
#include "hostplatform/bsml.hpp"
#include "hostplatform/events.hpp"
#include "hostplatform/logger.hpp"
#include "hostplatform/modloader.hpp"
#include "scotland2/shared/modloader.h"
#include "songcore/shared/SongCore.hpp"
#include "support.hpp"

// POSIX leaves the declaration of environ to the program. runGameHost hands it to posix_spawn, so
// the child process starts with this process's environment.
extern char** environ;

namespace {

using Calls = std::vector<std::u16string>;

// Gives the position of the first equal event, or -1 if there is none. As -1 is below every real
// position, a comparison a < b alone would accept a missing a, so the callers also require the
// first position of a chain to be at least 0.
std::ptrdiff_t indexOf(std::vector<std::string> const& events, std::string const& event) {
    auto it = std::find(events.begin(), events.end(), event);
    return it == events.end() ? -1 : it - events.begin();
}

// The call record, the events and the mod's log lines are emptied before the library is opened,
// because the checks below compare exact counts and contents, not just presence.
TEST(Startup, SetupLateLoadAndTheStartUpLoad) {
    hostplatform::modloader::set_files_dir("/data/mods/files");
    hostplatform::songcore::set_preferred_path("/data/levels/Custom Levels");
    support::calls::reset();
    hostplatform::events::clear();
    hostplatform::logger::clear();

    std::string error;
    void* handle = hostplatform::modloader::open_mod(QUILORA_FIXTURE_MOD_LIBRARY, &error);
    ASSERT_NE(handle, nullptr) << error;

    // setup filled the record: numeric version 0 although the text says 0.1.0.
    CModInfo wanted{"quilora-ruvud", "", 0};
    // Only the id takes part in the match, so the empty version text and the 0 in the wanted
    // record don't have to agree with the mod's own.
    CModResult mod = modloader_get_mod(&wanted, MatchType_IdOnly);
    ASSERT_EQ(mod.handle, handle);
    EXPECT_STREQ(mod.info.id, "quilora-ruvud");
    EXPECT_STREQ(mod.info.version, "0.1.0");
    EXPECT_EQ(mod.info.version_long, 0u);
    EXPECT_EQ(indexOf(hostplatform::events::all(), "runtime initialized"), -1)
        << "setup must not touch the game runtime";

    ASSERT_TRUE(hostplatform::modloader::late_load(handle));
    auto events = hostplatform::events::all();
    // First of all, the mod's context gets a log file of its own.
    auto logFile = indexOf(events, "log file context quilora-ruvud");
    auto init = indexOf(events, "il2cpp_functions::Init");
    EXPECT_TRUE(logFile >= 0 && logFile < init) << testing::PrintToString(events);
    EXPECT_EQ(hostplatform::logger::file_contexts(), std::vector<std::string>{"quilora-ruvud"});
    auto bsml = indexOf(events, "BSML::Init");
    auto menu = indexOf(events, "menu registered Quilora Ruvud");
    auto queued = indexOf(events, "ScheduleNextFrame");
    auto hooked = indexOf(events, "hook installed RecordSolo");
    auto returned = indexOf(events, "late_load returned");
    // Only init needs its own check against -1: each later position must exceed the one before it,
    // so a missing event breaks the chain. The chain also fixes that the start-up load is queued
    // before the hook is installed.
    EXPECT_TRUE(init >= 0 && init < bsml && bsml < menu && menu < queued && queued < hooked &&
                hooked < returned)
        << testing::PrintToString(events);

    auto entries = hostplatform::bsml::menu_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Quilora Ruvud");
    EXPECT_EQ(entries[0].buttonText, "Quilora Ruvud");
    EXPECT_EQ(entries[0].hoverHint, "Карты и аккаунт");

    // The hook: logged through the mod's logger, registered under the game's code with the
    // code as it was before, the installed wrapper and the trampoline to the game's own code.
    auto const* hooks = HookTracker::GetHooks();
    // An ASSERT, because the next line dereferences begin(), which is undefined for an empty
    // container. The same holds for the list and front() below.
    ASSERT_EQ(hooks->size(), 1u);
    auto const& [code, list] = *hooks->begin();
    ASSERT_EQ(list.size(), 1u);
    HookInfo const& hook = list.front();
    EXPECT_EQ(hook.name, "RecordSolo");
    EXPECT_EQ(hook.destination, code);
    EXPECT_NE(hook.trampoline, nullptr);
    EXPECT_NE(hook.trampoline, code);
    EXPECT_EQ(hook.orig, code) << "the trampoline reaches the game's own code";
    // The saved bytes are compared with those at the target now, after the installation, so this
    // holds only while installing leaves the start of the target's code as it was.
    EXPECT_EQ(std::memcmp(hook.original_data.data(), code, sizeof(hook.original_data)), 0);
    auto lines = hostplatform::logger::lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].context, "quilora-ruvud");
    EXPECT_EQ(lines[0].message,
              fmt::format("Installing hook: RecordSolo to offset: {}", fmt::ptr(code)));

    // The loader called late_load on the main thread, where the scheduler runs Schedule'd
    // work at once; the start-up load still waited until after late_load and the hook.
    EXPECT_TRUE(support::calls::take().empty());
    // The one pending item is the start-up load that late_load queued; it runs only when a frame
    // is run.
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
    hostplatform::bsml::run_frame();
    hostplatform::bsml::run_frame();
    // After two frames there is exactly one init call, so the second frame must not repeat the
    // load. The text carries the files folder and the levels path that were set before the library
    // was opened.
    EXPECT_EQ(support::calls::take(), (Calls{u"init|/data/mods/files|/data/levels/Custom Levels"}));
    EXPECT_EQ(hostplatform::bsml::pending(), 0u);
    // The Android log is not cleared at the start of this test, so this covers every line captured
    // in the process so far.
    EXPECT_TRUE(support::androidLog().empty());

    // Activations after a successful start-up load neither load nor init again.
    hostplatform::modloader::set_files_dir("/other/files");
    hostplatform::bsml::open_screen();
    hostplatform::bsml::close_screen();
    hostplatform::bsml::open_screen();
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|", u"action|open|"}));
}

// The status is the raw value from waitpid, to be read with the W... macros, or -1 if the process
// could not be started. The output holds stdout and stderr together.
struct ProcessResult {
    int status = 0;
    std::string output;
};

// Blocks until the host process has ended. The process id in the log's name keeps test processes
// running side by side apart; calls within one process can share the name because each waits for
// its child and removes the file.
ProcessResult runGameHost(std::vector<std::string> args) {
    std::string outPath = testing::TempDir() + "gamehost-" + std::to_string(getpid()) + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This must follow the opening of descriptor 1. Both streams then share one open file and its
    // write position, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    args.insert(args.begin(), QUILORA_GAMEHOST);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // spawn. posix_spawn needs the null pointer as the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ProcessResult result;
    if (posix_spawn(&pid, QUILORA_GAMEHOST, &actions, nullptr, argv.data(), environ) != 0) {
        result.status = -1;
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The file is read only after the child has ended, so the output is complete.
    waitpid(pid, &result.status, 0);
    std::ifstream in(outPath);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(outPath.c_str());
    return result;
}

TEST(Startup, GameWithoutTheHookTargetStopsAfterTheScreenWasRegistered) {
    auto run =
        runGameHost({"--mod", QUILORA_MOD_LIBRARY, "--game", "without-finish", "--seconds", "0.1"});
    // The macros below are meaningful only for a status from waitpid, so a failed start has to
    // stop the test first.
    ASSERT_NE(run.status, -1);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.output;
    auto menu = run.output.find("hostplatform: menu registered Quilora Ruvud");
    auto message = run.output.find(
        "[quilora-ruvud] Attempting to install hook: RecordSolo, but method could not be found!");
    ASSERT_NE(menu, std::string::npos) << run.output;
    // Without this ASSERT a missing message would pass the order check: npos is the largest value,
    // so menu < npos holds.
    ASSERT_NE(message, std::string::npos) << run.output;
    EXPECT_LT(menu, message);
    EXPECT_EQ(run.output.find("Installing hook"), std::string::npos);
    EXPECT_EQ(run.output.find("late_load returned"), std::string::npos);
}

TEST(Startup, GameHostRunsTheModWithTheRealGame) {
    std::string dir = testing::TempDir() + "gamehost-files-" + std::to_string(getpid());
    auto run = runGameHost(
        {"--mod", QUILORA_MOD_LIBRARY, "--files", dir, "--levels", dir, "--seconds", "0.1"});
    // A failed start is caught here too: on Linux the low seven bits of -1 are not zero, so
    // WIFEXITED is false.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("Installing hook: RecordSolo to offset: 0x"), std::string::npos);
    EXPECT_NE(run.output.find("late_load returned"), std::string::npos);
}

}  // namespace
