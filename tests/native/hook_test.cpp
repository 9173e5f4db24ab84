// The solo-result hook installed on the simulated game: which plays are handed on, what the
// game is asked and in which order, and the game's own Finish in every case.
#include "hook.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUILORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILORA_ADDRESS_SANITIZER 1
#endif
#endif
#if QUILORA_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

#include <algorithm>
#include <functional>

#include "bridge.hpp"
#include "hostplatform/events.hpp"
#include "hostplatform/game.hpp"
#include "hostplatform/logger.hpp"
#include "hostplatform/modloader.hpp"
#include "support.hpp"

using namespace GlobalNamespace;
using Calls = std::vector<std::u16string>;

namespace {

constexpr char kHash[] = "0123456789abcdef0123456789abcdef01234567";

struct Play {
    StandardLevelScenesTransitionSetupDataSO* self = new StandardLevelScenesTransitionSetupDataSO();
    LevelCompletionResults* results = new LevelCompletionResults();
    GameplayModifiers* modifiers = new GameplayModifiers();
    BeatmapCharacteristicSO* characteristic = new BeatmapCharacteristicSO();

    // A cleared custom Standard play without modifiers, outside practice and party mode.
    Play() {
        self->gameMode = StringW("Solo");
        self->gameplayModifiers = modifiers;
        characteristic->serializedName = StringW("Standard");
        self->beatmapKey = {characteristic, BeatmapDifficulty::Expert,
                            StringW(std::string("custom_level_") + kHash)};
        results->invalidated = false;
        results->levelEndStateType = LevelCompletionResults::LevelEndStateType::Cleared;
        results->multipliedScore = 123456;
        results->modifiedScore = 123456;
    }
};

// The game queries of a play that passes every test, in the order they must be made.
std::vector<std::string> const kAllQueries = {
    "invalidated",       "levelEndStateType",       "get_practiceSettings",  "get_gameMode",
    "multipliedScore",   "modifiedScore",           "get_gameplayModifiers", "get_songSpeed",
    "get_energyType",    "get_enabledObstacleType", "get_noArrows",          "get_noBombs",
    "get_ghostNotes",    "get_noFailOn0Energy",     "get_strictAngles",      "get_proMode",
    "get_smallCubes",    "get_failOnSaberClash",    "get_instaFail",         "get_fastNotes",
    "get_zenMode",       "get_disappearingArrows",  "get_beatmapKey",        "op_Implicit_bool",
    "get_serializedName"};

std::vector<std::string> queriesUpTo(std::string const& last) {
    std::vector<std::string> out;
    for (auto const& q : kAllQueries) {
        out.push_back(q);
        if (q == last) return out;
    }
    return out;
}

int comodQueries() {
    int n = 0;
    for (auto const& e : hostplatform::events::all()) n += e == "modloader_get_mod metacore";
    return n;
}

// The bridge the installed hook hands plays on to, as the process bridge is in the game.
quilora::ServiceBridge& hookBridge() {
    static quilora::ServiceBridge bridge;
    return bridge;
}

class HookTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Every derived suite runs this again; the game's code is redirected only once.
        static bool installed = [] {
            il2cpp_functions::Init();
            quilora::installRecordSolo(hookBridge());
            return true;
        }();
        (void)installed;
    }
    void SetUp() override {
        support::calls::reset();
        support::clearAndroidLog();
        hostplatform::game::clear_queries();
        hostplatform::game::clear_finish_calls();
        hostplatform::events::clear();
    }
    // Ends the level through the game's call, as the game does.
    static void endLevel(Play const& play) {
        hostplatform::game::end_level(play.self, play.results);
    }
    static void expectGameFinishOnce(StandardLevelScenesTransitionSetupDataSO* self,
                                     LevelCompletionResults* results) {
        auto calls = hostplatform::game::finish_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].self, self);
        EXPECT_EQ(calls[0].results, results);
    }
};

// The decision reaches the hand-over and finds no service client: nothing is handed on or
// logged, and no Java exception is left behind.
TEST_F(HookTest, QualifyingPlayWhileTheServiceClientIsMissing) {
    quilora::ServiceBridge missing;
    Play play;
    quilora::handOnIfQualified(missing, play.self, play.results);
    EXPECT_EQ(hostplatform::game::queries(), kAllQueries) << "the play qualified";
    EXPECT_TRUE(support::calls::take().empty());
    EXPECT_TRUE(support::androidLog().empty());
    EXPECT_FALSE(support::env()->ExceptionCheck());
    EXPECT_TRUE(hostplatform::game::finish_calls().empty())
        << "finishing is the hook's, not the decision's";
}

// Plays ended through the installed hook, whose bridge is loaded (once; later loads return at
// once).
class LoadedHookTest : public HookTest {
  protected:
    void SetUp() override {
        HookTest::SetUp();
        ASSERT_TRUE(hookBridge().load(support::fixtureImage("good.jar"), "/files", "/levels"));
        support::calls::take();
    }
};

TEST_F(LoadedHookTest, QualifyingPlayIsHandedOnOnceBeforeTheGameFinishes) {
    Play play;
    endLevel(play);
    EXPECT_EQ(support::calls::take(),
              (Calls{u"finish|" + std::u16string(kHash, kHash + 40) + u"|Expert|123456"}));
    EXPECT_EQ(hostplatform::game::queries(), kAllQueries);
    EXPECT_EQ(comodQueries(), 1);
    expectGameFinishOnce(play.self, play.results);
    auto events = hostplatform::events::all();
    EXPECT_EQ(events.back(), "game Finish");  // after the hand-over
}

struct Case {
    char const* name;
    std::function<void(Play&)> change;
    char const* lastQuery;  // the query whose answer fails the play; "" for none
};

class FailingPlayTest : public LoadedHookTest, public testing::WithParamInterface<Case> {};

TEST_P(FailingPlayTest, HandsOnNothingAndAsksNoFurther) {
    Play play;
    GetParam().change(play);
    endLevel(play);
    EXPECT_TRUE(support::calls::take().empty());
    std::string last = GetParam().lastQuery;
    EXPECT_EQ(hostplatform::game::queries(),
              last.empty() ? std::vector<std::string>{} : queriesUpTo(last));
    bool comodReached =
        last == "get_beatmapKey" || last == "op_Implicit_bool" || last == "get_serializedName";
    EXPECT_EQ(comodQueries(), comodReached ? 1 : 0);
    expectGameFinishOnce(play.self, play.results);
}

using Mods = GameplayModifiers;
std::vector<Case> failingCases() {
    std::vector<Case> cases = {
        {"NoResults", [](Play& p) { p.results = nullptr; }, ""},
        {"NoSetupData", [](Play& p) { p.self = nullptr; }, ""},
        {"Invalidated", [](Play& p) { p.results->invalidated = true; }, "invalidated"},
        {"Failed",
         [](Play& p) {
             p.results->levelEndStateType = LevelCompletionResults::LevelEndStateType::Failed;
         },
         "levelEndStateType"},
        {"Incomplete",
         [](Play& p) {
             p.results->levelEndStateType = LevelCompletionResults::LevelEndStateType::Incomplete;
         },
         "levelEndStateType"},
        {"Practice", [](Play& p) { p.self->practiceSettings = new PracticeSettings(); },
         "get_practiceSettings"},
        {"Party", [](Play& p) { p.self->gameMode = StringW("Party"); }, "get_gameMode"},
        {"ZeroScore", [](Play& p) { p.results->multipliedScore = 0, p.results->modifiedScore = 0; },
         "multipliedScore"},
        {"NegativeScore",
         [](Play& p) { p.results->multipliedScore = -5, p.results->modifiedScore = -5; },
         "multipliedScore"},
        {"ScoresDiffer", [](Play& p) { p.results->modifiedScore = 123455; }, "modifiedScore"},
        {"NoModifiers", [](Play& p) { p.self->gameplayModifiers = nullptr; },
         "get_gameplayModifiers"},
        {"SongSpeed", [](Play& p) { p.modifiers->songSpeed = Mods::SongSpeed::Faster; },
         "get_songSpeed"},
        {"EnergyType", [](Play& p) { p.modifiers->energyType = Mods::EnergyType::Battery; },
         "get_energyType"},
        {"Obstacles",
         [](Play& p) { p.modifiers->enabledObstacleType = Mods::EnabledObstacleType::NoObstacles; },
         "get_enabledObstacleType"},
        {"NoCharacteristic", [](Play& p) { p.self->beatmapKey.beatmapCharacteristic = nullptr; },
         "get_beatmapKey"},
        {"DestroyedCharacteristic", [](Play& p) { hostplatform::game::destroy(p.characteristic); },
         "op_Implicit_bool"},
        {"OneSaber", [](Play& p) { p.characteristic->serializedName = StringW("OneSaber"); },
         "get_serializedName"},
        {"StandardPrefixOnly",
         [](Play& p) { p.characteristic->serializedName = StringW("Standard2"); },
         "get_serializedName"},
        {"NoCharacteristicName", [](Play& p) { p.characteristic->serializedName = StringW(); },
         "get_serializedName"},
        {"DifficultyBelowRange",
         [](Play& p) { p.self->beatmapKey.difficulty = static_cast<BeatmapDifficulty>(-1); },
         "get_serializedName"},
        {"DifficultyAboveRange",
         [](Play& p) { p.self->beatmapKey.difficulty = static_cast<BeatmapDifficulty>(5); },
         "get_serializedName"},
        {"GameLevel", [](Play& p) { p.self->beatmapKey.levelId = StringW("100Bills"); },
         "get_serializedName"},
        {"NoLevelId", [](Play& p) { p.self->beatmapKey.levelId = StringW(); },
         "get_serializedName"},
        {"ShortHash",
         [](Play& p) {
             p.self->beatmapKey.levelId = StringW(std::string("custom_level_") + (kHash + 1));
         },
         "get_serializedName"},
        {"SuffixAfterHash",
         [](Play& p) {
             p.self->beatmapKey.levelId = StringW(std::string("custom_level_") + kHash + " WIP");
         },
         "get_serializedName"},
        {"OtherPrefix",
         [](Play& p) {
             p.self->beatmapKey.levelId = StringW(std::string("Custom_level_") + kHash);
         },
         "get_serializedName"},
    };
    // Each boolean modifier set alone.
    using Flag = bool Mods::*;
    std::pair<char const*, Flag> const flags[] = {
        {"get_noArrows", &Mods::noArrows},
        {"get_noBombs", &Mods::noBombs},
        {"get_ghostNotes", &Mods::ghostNotes},
        {"get_noFailOn0Energy", &Mods::noFailOn0Energy},
        {"get_strictAngles", &Mods::strictAngles},
        {"get_proMode", &Mods::proMode},
        {"get_smallCubes", &Mods::smallCubes},
        {"get_failOnSaberClash", &Mods::failOnSaberClash},
        {"get_instaFail", &Mods::instaFail},
        {"get_fastNotes", &Mods::fastNotes},
        {"get_zenMode", &Mods::zenMode},
        {"get_disappearingArrows", &Mods::disappearingArrows},
    };
    for (auto const& entry : flags) {
        Flag flag = entry.second;
        cases.push_back(
            {entry.first + 4, [flag](Play& p) { p.modifiers->*flag = true; }, entry.first});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Chain, FailingPlayTest, testing::ValuesIn(failingCases()),
                         [](auto const& info) { return std::string(info.param.name); });

struct Passing {
    char const* name;
    std::function<void(Play&)> change;
    std::u16string expected;
};

class PassingPlayTest : public LoadedHookTest, public testing::WithParamInterface<Passing> {};

TEST_P(PassingPlayTest, HandsOnExactlyOneTriple) {
    Play play;
    GetParam().change(play);
    endLevel(play);
    EXPECT_EQ(support::calls::take(), (Calls{GetParam().expected}));
    expectGameFinishOnce(play.self, play.results);
}

std::u16string const kHash16(kHash, kHash + 40);

INSTANTIATE_TEST_SUITE_P(
    Chain, PassingPlayTest,
    testing::Values(
        Passing{"UpperCaseHashKept",
                [](Play& p) {
                    p.self->beatmapKey.levelId =
                        StringW("custom_level_0123456789ABCDEF0123456789ABCDEF01234567");
                },
                u"finish|0123456789ABCDEF0123456789ABCDEF01234567|Expert|123456"},
        Passing{"AnyFortyCharacters",
                [](Play& p) {
                    p.self->beatmapKey.levelId =
                        StringW("custom_level_not-hex!not-hex!not-hex!not-hex!not-hex!");
                },
                u"finish|not-hex!not-hex!not-hex!not-hex!not-hex!|Expert|123456"},
        Passing{"Easy", [](Play& p) { p.self->beatmapKey.difficulty = BeatmapDifficulty::Easy; },
                u"finish|" + kHash16 + u"|Easy|123456"},
        Passing{"Normal",
                [](Play& p) { p.self->beatmapKey.difficulty = BeatmapDifficulty::Normal; },
                u"finish|" + kHash16 + u"|Normal|123456"},
        Passing{"Hard", [](Play& p) { p.self->beatmapKey.difficulty = BeatmapDifficulty::Hard; },
                u"finish|" + kHash16 + u"|Hard|123456"},
        Passing{"ExpertPlus",
                [](Play& p) { p.self->beatmapKey.difficulty = BeatmapDifficulty::ExpertPlus; },
                u"finish|" + kHash16 + u"|ExpertPlus|123456"},
        Passing{"ScoreOfOne",
                [](Play& p) { p.results->multipliedScore = 1, p.results->modifiedScore = 1; },
                u"finish|" + kHash16 + u"|Expert|1"},
        Passing{"PartyLikeModeText", [](Play& p) { p.self->gameMode = StringW("party"); },
                u"finish|" + kHash16 + u"|Expert|123456"},
        Passing{"NoModeText", [](Play& p) { p.self->gameMode = StringW(); },
                u"finish|" + kHash16 + u"|Expert|123456"}),
    [](auto const& info) { return std::string(info.param.name); });

// A call that fails inside the decision: a game read, the co-mod's query, or the hand-over to
// the service client. In every case the game's own Finish runs once with the play's arguments,
// nothing reaches the hook library's wrapper, and the next level end is handled as usual.
struct Failure {
    std::string name;
    std::function<void()> arrange;     // makes the one call fail
    std::vector<std::string> queries;  // the game reads made, the failing one last
    bool handOver;                     // whether the hand-over was reached
    std::vector<std::string> modLog;   // lines through the mod's logger
    std::vector<support::LogLine> androidLog;
};

void PrintTo(Failure const& failure, std::ostream* out) { *out << failure.name; }

std::string comodLibrary(char const* form) {
    return std::string(QUILORA_HOSTPLATFORM_LIB_DIR) + "/libmetacore-" + form + ".so";
}

class FailingCallTest : public LoadedHookTest, public testing::WithParamInterface<Failure> {
  protected:
    void SetUp() override {
        LoadedHookTest::SetUp();
        hostplatform::logger::clear();
    }
    void TearDown() override { hostplatform::modloader::remove_mods("metacore"); }
};

TEST_P(FailingCallTest, GameFinishesOnceAndNothingEscapes) {
    Failure const& failure = GetParam();
    failure.arrange();
    Play play;
    EXPECT_NO_THROW(endLevel(play));
    EXPECT_EQ(hostplatform::game::queries(), failure.queries);
    auto handedOn = support::calls::take();
    EXPECT_EQ(handedOn.size(), failure.handOver ? 1u : 0u);
    expectGameFinishOnce(play.self, play.results);
    std::vector<std::string> logged;
    for (auto const& line : hostplatform::logger::lines()) {
        EXPECT_EQ(line.level, Paper::LogLevel::Error) << line.message;
        EXPECT_EQ(line.context, "quilora-ruvud") << line.message;
        logged.push_back(line.message);
    }
    EXPECT_EQ(logged, failure.modLog);
    EXPECT_EQ(support::androidLog(), failure.androidLog);
    EXPECT_FALSE(support::env()->ExceptionCheck());
    for (auto const& e : hostplatform::events::all()) {
        EXPECT_FALSE(e.starts_with("hook caught: ")) << e;
        EXPECT_NE(e, "abort");
    }

    // The next level end is handled as usual.
    hostplatform::modloader::remove_mods("metacore");
    hostplatform::logger::clear();
    hostplatform::game::clear_queries();
    hostplatform::game::clear_finish_calls();
    Play next;
    endLevel(next);
    EXPECT_EQ(support::calls::take().size(), 1u);
    EXPECT_EQ(hostplatform::game::queries(), kAllQueries);
    expectGameFinishOnce(next.self, next.results);
    EXPECT_TRUE(hostplatform::logger::lines().empty());
}

std::vector<Failure> failingCalls() {
    std::vector<Failure> cases;
    // Every game read of the decision, from the first to the last.
    for (auto const& read : kAllQueries) {
        cases.push_back({"Read_" + read,
                         [read] { hostplatform::game::fail_next_query(read); },
                         queriesUpTo(read),
                         false,
                         {"RecordSolo failed: game call failed: " + read},
                         {}});
    }
    // The co-mod's query throws a type of its own, which the hook library's wrapper does not
    // know either.
    cases.push_back(
        {"CoModThrows",
         [] {
             std::string error;
             ASSERT_NE(hostplatform::modloader::open_mod(comodLibrary("throwing"), &error), nullptr)
                 << error;
         },
         queriesUpTo("get_disappearingArrows"),
         false,
         {"RecordSolo failed with an unknown error"},
         {}});
    // The service client fails to take the result: the bridge ends the call and logs it.
    cases.push_back({"HandOverFails",
                     [] { support::calls::failFinish(1); },
                     kAllQueries,
                     true,
                     {},
                     {support::bridgeFailure("finish")}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Decision, FailingCallTest, testing::ValuesIn(failingCalls()),
                         [](auto const& info) { return info.param.name; });

struct CoMod {
    char const* name;
    char const* library;  // "" for no co-mod
    bool handedOn;
};

class CoModTest : public LoadedHookTest, public testing::WithParamInterface<CoMod> {
  protected:
    void TearDown() override { hostplatform::modloader::remove_mods("metacore"); }
};

TEST_P(CoModTest, DecidesTheHandOver) {
    std::string library = GetParam().library;
    if (!library.empty()) {
        std::string error;
        ASSERT_NE(hostplatform::modloader::open_mod(
                      std::string(QUILORA_HOSTPLATFORM_LIB_DIR) + "/" + library, &error),
                  nullptr)
            << error;
    }
    EXPECT_EQ(quilora::scoreSubmissionAllowed(), GetParam().handedOn);
    hostplatform::events::clear();
    Play play;
    endLevel(play);
    EXPECT_EQ(support::calls::take().size(), GetParam().handedOn ? 1u : 0u);
    EXPECT_EQ(comodQueries(), 1);
    expectGameFinishOnce(play.self, play.results);
}

// The bytes the program has allocated and not freed. The sanitizer build allocates through the
// sanitizer's own allocator, which the C library's figures do not see.
std::size_t allocatedBytes() {
#if QUILORA_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The loader hands back copies of the co-mod's texts that the caller owns: a check at every
// level end must not leave them behind, and frees them as the loader made them (new[]; the
// sanitizer build reports any other release).
TEST_F(LoadedHookTest, CoModLookupFreesTheTextsItIsGiven) {
    std::string error;
    ASSERT_NE(hostplatform::modloader::open_mod(
                  std::string(QUILORA_HOSTPLATFORM_LIB_DIR) + "/libmetacore-enabled.so", &error),
              nullptr)
        << error;
    auto check = [] {
        ASSERT_TRUE(quilora::scoreSubmissionAllowed());
        hostplatform::events::clear();
    };
    for (int i = 0; i < 100; ++i) check();  // warm-up: the record's own storage settles
    std::size_t before = allocatedBytes();
    for (int i = 0; i < 2000; ++i) check();
    std::size_t after = allocatedBytes();
    hostplatform::modloader::remove_mods("metacore");
    // Three texts per check would be about 300 KB here.
    EXPECT_LT(after, before + 32 * 1024) << "grew by " << (after - before) << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    MetaCore, CoModTest,
    testing::Values(CoMod{"Absent", "", true},
                    CoMod{"SubmissionEnabled", "libmetacore-enabled.so", true},
                    CoMod{"SubmissionDisabled", "libmetacore-disabled.so", false},
                    CoMod{"WithoutTheQuery", "libmetacore-without-query.so", false}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
