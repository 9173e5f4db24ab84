// The maps and account screen on the stand-in UI library, with a fixture service client. Each
// test has a screen and a bridge of its own, behind the one registered main-menu entry.
#include "screen.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "bridge.hpp"
#include "hostplatform/bsml.hpp"
#include "hostplatform/game.hpp"
#include "hostplatform/logger.hpp"
#include "hostplatform/modloader.hpp"
#include "songcore/shared/SongCore.hpp"
#include "support.hpp"

using Calls = std::vector<std::u16string>;

namespace {

constexpr char16_t kLoadFailed[] = u"Сервис Quest не запустился. Проверьте версию игры.";
constexpr double kFrame = 1.0 / 72;
// The build's service origin followed by the connect page.
std::u16string const kConnectPage = std::u16string(StringW(QUILORA_ORIGIN "/connect/"));

template <typename T>
T* component(UnityEngine::Transform* t) {
    for (auto* c : t->gameObject->components)
        if (auto* typed = dynamic_cast<T*>(c)) return typed;
    return nullptr;
}

// The widgets that show() built under a view controller, in tree order.
struct Widgets {
    std::vector<HMUI::CurvedTextMeshPro*> texts;
    std::vector<UnityEngine::UI::Button*> buttons;
    std::vector<std::vector<std::string>> rows;  // button labels per row
    std::vector<std::string> order;              // kind of each child of the container
    BSML::StringSetting* search = nullptr;

    explicit Widgets(HMUI::ViewController* vc) {
        UnityEngine::Transform* root = vc->get_transform();
        if (root->children.size() != 1) return;
        auto* container = root->children[0];
        for (auto* child : container->children) {
            if (auto* text = component<HMUI::CurvedTextMeshPro>(child)) {
                texts.push_back(text);
                order.push_back("text");
            } else if (component<UnityEngine::UI::HorizontalLayoutGroup>(child)) {
                rows.emplace_back();
                for (auto* cell : child->children) {
                    auto* button = component<UnityEngine::UI::Button>(cell);
                    if (!button) continue;
                    buttons.push_back(button);
                    rows.back().push_back(button->label);
                }
                order.push_back("row");
            } else if (auto* setting = component<BSML::StringSetting>(child)) {
                search = setting;
                order.push_back("search");
            } else {
                order.push_back("?");
            }
        }
    }

    UnityEngine::UI::Button* button(std::string const& label) const {
        for (auto* b : buttons)
            if (b->label == label) return b;
        return nullptr;
    }
};

// The screen registered with the UI library once per program; each activation goes to the
// screen of the test that is running.
quilora::Screen* current = nullptr;

class ScreenTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool const registered = [] {
            il2cpp_functions::Init();  // late_load's first step: the game's objects can be held
            BSML::Register::RegisterMainMenuViewControllerMethod(
                "Quilora Ruvud", "Quilora Ruvud", "Карты и аккаунт",
                [](HMUI::ViewController* vc, bool first, bool added, bool enabling) {
                    current->show(vc, first, added, enabling);
                });
            return true;
        }();
        (void)registered;
    }
    void SetUp() override {
        hostplatform::modloader::set_files_dir("/screen/files");
        hostplatform::songcore::set_preferred_path("/screen/levels");
        support::calls::reset();
        support::clearAndroidLog();
        hostplatform::songcore::clear_refresh_calls();
        hostplatform::songcore::clear_delete_calls();
        hostplatform::game::clear_opened_urls();
        hostplatform::game::clear_ui_failures();
        hostplatform::logger::clear();
        current = &screen;
        hostplatform::bsml::replace_view_controller();  // this screen's first activation builds
    }
    // The passes of this test's screen must not outlive it.
    void TearDown() override {
        hostplatform::game::clear_ui_failures();
        drain();
        current = nullptr;
    }
    // Closes the screen and lets every running loop end.
    static void drain() {
        hostplatform::bsml::close_screen();
        for (int i = 0; i < 100 && hostplatform::bsml::pending() > 0; ++i)
            hostplatform::bsml::run_frame();
    }
    // The UI library runs next-frame work at the second update after it was queued: the
    // first refresh pass of a loop started now.
    static void firstPass() {
        hostplatform::bsml::run_frame(kFrame);
        hostplatform::bsml::run_frame(kFrame);
    }
    // A first activation on a new view controller: a fresh widget set.
    static HMUI::ViewController* openFresh() {
        hostplatform::bsml::replace_view_controller();
        return hostplatform::bsml::open_screen();
    }

    quilora::ServiceBridge bridge;
    quilora::Screen screen{bridge, support::fixtureImage("good.jar")};
};

// A screen whose bridge was loaded before its first activation.
class ReadyScreenTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_TRUE(bridge.load(support::fixtureImage("good.jar"), "/files", "/levels"));
        support::calls::take();
    }
};

TEST_F(ScreenTest, FailedLoadShowsTheMessageStartsNoLoopAndIsRetried) {
    // The Android runtime is unreachable: every load fails. Reachable again at the latest
    // when the test ends.
    struct Unreachable {
        JavaVM* vm = std::exchange(modloader_jvm, nullptr);
        ~Unreachable() { modloader_jvm = vm; }
    } unreachable;

    // Before any widget exists the screen's holders are empty: reading one would throw, so an
    // activation that builds nothing may not read them.
    EXPECT_NO_THROW(screen.show(nullptr, false, true, false));
    EXPECT_EQ(hostplatform::bsml::pending(), 0u);
    auto* vc = hostplatform::bsml::open_screen();
    Widgets w(vc);
    ASSERT_EQ(w.texts.size(), 3u);
    EXPECT_EQ(w.texts[0]->text, kLoadFailed);
    EXPECT_EQ(hostplatform::bsml::pending(), 0u) << "no refresh loop";

    // The buttons stay and do nothing; the browser button opens the fallback address.
    for (auto* b : w.buttons) hostplatform::bsml::click(b);
    hostplatform::bsml::enter_text(w.search, u"x");
    EXPECT_EQ(hostplatform::game::opened_urls(), (std::vector<std::u16string>{kConnectPage}));

    // Every activation tries again and shows the message again.
    hostplatform::bsml::close_screen();
    w.texts[0]->text.clear();
    hostplatform::bsml::open_screen();
    EXPECT_EQ(w.texts[0]->text, kLoadFailed);
    EXPECT_EQ(hostplatform::bsml::pending(), 0u);
    modloader_jvm = unreachable.vm;
    EXPECT_TRUE(support::calls::take().empty());

    // A later activation loads; the message stays until slot 0 has a text.
    hostplatform::bsml::close_screen();
    hostplatform::bsml::open_screen();
    EXPECT_EQ(support::calls::take(),
              (Calls{u"init|/screen/files|/screen/levels", u"action|open|"}));
    hostplatform::bsml::run_for(1.0);
    EXPECT_EQ(w.texts[0]->text, kLoadFailed);
    support::calls::setText(0, u"Аккаунт не связан");
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(w.texts[0]->text, u"Аккаунт не связан");
    EXPECT_TRUE(support::androidLog().empty());
}

// A pass of a loop started before any widget exists finds the holders empty: reading one
// would throw, so the pass may not read them, and the loop ends.
TEST_F(ReadyScreenTest, PassBeforeAnyWidgetReadsNoEmptyHolder) {
    EXPECT_NO_THROW(screen.show(nullptr, false, true, false));
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|"}));
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
    EXPECT_NO_THROW(firstPass());
    EXPECT_EQ(hostplatform::bsml::pending(), 0u) << "the loop ended";
    EXPECT_EQ(support::calls::textCalls(), 0) << "the pass stopped before reading a slot";
}

TEST_F(ReadyScreenTest, FirstActivationBuildsTheWidgetTree) {
    auto* vc = openFresh();
    Widgets w(vc);
    EXPECT_EQ(w.order, (std::vector<std::string>{"text", "row", "search", "text", "row", "row",
                                                 "text", "row"}));
    EXPECT_EQ(w.rows, (std::vector<std::vector<std::string>>{
                          {"Связать аккаунт", "Открыть в браузере"},
                          {"Назад", "Сложность", "Далее"},
                          {"Установить карту", "Удалить карту", "Рейтинг"},
                          {"Обновить", "Выйти"}}));
    ASSERT_EQ(w.texts.size(), 3u);
    float const sizes[] = {3.8f, 4.4f, 3.5f};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(w.texts[i]->fontSize, sizes[i]);
        EXPECT_EQ(w.texts[i]->fontStyle, TMPro::FontStyles::Normal);
        EXPECT_FALSE(w.texts[i]->richText);
        EXPECT_EQ(static_cast<int>(w.texts[i]->alignment), 514);
        EXPECT_TRUE(w.texts[i]->wordWrapping);
        EXPECT_EQ(w.texts[i]->text, u"");
        EXPECT_GE(hostplatform::runtime::root_count(w.texts[i]), 1) << "held through SafePtr";
    }
    EXPECT_GE(hostplatform::runtime::root_count(vc), 1);
    ASSERT_NE(w.search, nullptr);
    EXPECT_EQ(w.search->label, "Поиск карт");
    EXPECT_EQ(w.search->value, u"");
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|"}));

    // A later activation of the same view controller builds nothing more.
    hostplatform::bsml::close_screen();
    hostplatform::bsml::open_screen();
    EXPECT_EQ(Widgets(vc).order.size(), w.order.size());
}

TEST_F(ReadyScreenTest, ButtonsSendTheirActionNames) {
    Widgets w(openFresh());
    support::calls::take();
    std::pair<char const*, char16_t const*> const buttons[] = {{"Связать аккаунт", u"link"},
                                                               {"Назад", u"prev"},
                                                               {"Сложность", u"diff"},
                                                               {"Далее", u"next"},
                                                               {"Установить карту", u"install"},
                                                               {"Удалить карту", u"remove"},
                                                               {"Рейтинг", u"leader"},
                                                               {"Обновить", u"refresh"},
                                                               {"Выйти", u"logout"}};
    for (auto const& [label, action] : buttons) {
        SCOPED_TRACE(label);
        auto* b = w.button(label);
        ASSERT_NE(b, nullptr);
        hostplatform::bsml::click(b);
        EXPECT_EQ(support::calls::take(), (Calls{u"action|" + std::u16string(action) + u"|"}));
    }
}

TEST_F(ReadyScreenTest, SearchSendsEveryValueAsTyped) {
    Widgets w(openFresh());
    support::calls::take();
    hostplatform::bsml::enter_text(w.search, u"  Поиск 🎵 ");
    hostplatform::bsml::enter_text(w.search, u"  Поиск 🎵 ");
    w.search->onChange(StringW());  // the UI library reports no text object
    EXPECT_EQ(support::calls::take(),
              (Calls{u"action|search|  Поиск 🎵 ", u"action|search|  Поиск 🎵 ", u"action|search|"}));
}

TEST_F(ReadyScreenTest, OpenInBrowserUsesSlotThreeOrTheFallback) {
    Widgets w(openFresh());
    auto* b = w.button("Открыть в браузере");
    ASSERT_NE(b, nullptr);
    hostplatform::bsml::click(b);
    support::calls::setText(3, u"https://quilora.test/connect/?code=ЖК-42");
    hostplatform::bsml::click(b);
    EXPECT_EQ(
        hostplatform::game::opened_urls(),
        (std::vector<std::u16string>{kConnectPage, u"https://quilora.test/connect/?code=ЖК-42"}));
}

TEST_F(ReadyScreenTest, TwoQuickActivationsLeaveOneLoop) {
    Widgets w(openFresh());
    hostplatform::bsml::close_screen();
    hostplatform::bsml::open_screen();
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|", u"action|open|"}));
    long before = support::calls::textCalls();
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_EQ(support::calls::textCalls() - before, 0) << "next-frame work waits an update";
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_EQ(support::calls::textCalls() - before, 3) << "one pass on the next frame";
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
    before = support::calls::textCalls();
    for (int frame = 0; frame < 70; ++frame) hostplatform::bsml::run_frame(0.05);  // 3.5 s
    EXPECT_EQ(support::calls::textCalls() - before, 30) << "one pass every 0.35 s";
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);

    // Deactivation ends the loop at its next pass.
    hostplatform::bsml::close_screen();
    hostplatform::bsml::run_for(0.4);
    EXPECT_EQ(hostplatform::bsml::pending(), 0u);
}

TEST_F(ReadyScreenTest, TextsAreWrittenOnlyWhenTheyChange) {
    Widgets w(openFresh());
    auto* area = w.texts[1];
    support::calls::setText(1, u"Карта 1");
    firstPass();
    EXPECT_EQ(area->text, u"Карта 1");
    int writes = area->textWrites;
    hostplatform::bsml::run_for(1.0);
    EXPECT_EQ(area->textWrites, writes) << "unchanged text, no write";
    support::calls::setText(1, u"Карта 2");
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(area->textWrites, writes + 1);
    EXPECT_EQ(area->text, u"Карта 2");
    support::calls::setText(1, u"");
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(area->text, u"");
    EXPECT_EQ(area->textWrites, writes + 2);
    EXPECT_EQ(w.texts[0]->textWrites, 0) << "slot 0 stayed empty";
}

TEST_F(ReadyScreenTest, DestroyedTextAreaIsSkippedAndDestroyedScreenEndsTheLoop) {
    auto* vc = openFresh();
    Widgets w(vc);
    hostplatform::game::destroy(w.texts[1]);
    support::calls::setText(0, u"статус");
    support::calls::setText(1, u"карта");
    support::calls::setText(2, u"рейтинг");
    firstPass();
    EXPECT_EQ(w.texts[0]->text, u"статус");
    EXPECT_EQ(w.texts[1]->text, u"");
    EXPECT_EQ(w.texts[2]->text, u"рейтинг");
    hostplatform::game::destroy(vc);
    hostplatform::bsml::run_for(0.4);
    EXPECT_EQ(hostplatform::bsml::pending(), 0u);
}

TEST_F(ReadyScreenTest, InstalledMapIsRescannedOnceAtTheNextOpenPass) {
    openFresh();
    firstPass();
    support::calls::setInstalled();
    EXPECT_TRUE(hostplatform::songcore::refresh_calls().empty());
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(hostplatform::songcore::refresh_calls(), std::vector<bool>{false});
    hostplatform::bsml::run_for(1.0);
    EXPECT_EQ(hostplatform::songcore::refresh_calls().size(), 1u);

    // Reported while the screen is closed: rescanned at the first pass after it opens again.
    hostplatform::bsml::close_screen();
    hostplatform::bsml::run_for(0.4);
    support::calls::setInstalled();
    hostplatform::bsml::run_for(2.0);
    EXPECT_EQ(hostplatform::songcore::refresh_calls().size(), 1u);
    hostplatform::bsml::open_screen();
    firstPass();
    EXPECT_EQ(hostplatform::songcore::refresh_calls(), (std::vector<bool>{false, false}));
}

// A removal reported with the install flag: the song loader deletes each removed level by its
// path in the custom-levels folder, then rescans; the slot is read only after a change.
TEST_F(ReadyScreenTest, RemovedMapsAreDeletedFromTheSongLoaderThenRescanned) {
    openFresh();
    firstPass();
    support::calls::setText(4, u"Quilora-aa\nQuilora-bb");
    hostplatform::bsml::run_for(0.36);
    EXPECT_TRUE(hostplatform::songcore::delete_calls().empty()) << "read only after a change";
    support::calls::setInstalled();
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(hostplatform::songcore::delete_calls(),
              (std::vector<std::filesystem::path>{"/screen/levels/Quilora-aa",
                                                  "/screen/levels/Quilora-bb"}));
    EXPECT_EQ(hostplatform::songcore::refresh_calls(), std::vector<bool>{false});
}

TEST_F(ReadyScreenTest, NewViewControllerReplacesTheWidgets) {
    Widgets first(openFresh());
    Widgets second(openFresh());
    EXPECT_EQ(hostplatform::runtime::root_count(first.texts[0]), 0) << "old reference released";
    support::calls::setText(0, u"новый");
    firstPass();
    EXPECT_EQ(second.texts[0]->text, u"новый");
    EXPECT_EQ(first.texts[0]->text, u"");
}

// The lines written through the mod's logger since the test began; each must be an error of
// the mod's context.
std::vector<std::string> modLog() {
    std::vector<std::string> out;
    for (auto const& line : hostplatform::logger::lines()) {
        EXPECT_EQ(line.level, Paper::LogLevel::Error) << line.message;
        EXPECT_EQ(line.context, "quilora-ruvud") << line.message;
        out.push_back(line.message);
    }
    return out;
}

std::vector<std::string> const kWidgetOrder = {"text", "row", "search", "text",
                                               "row",  "row", "text",   "row"};

// A UI call that fails inside one of the screen's callbacks: the activation (which builds the
// widgets and starts the refresh loop), a click, or a refresh pass. The UI library and its
// scheduler catch nothing, so the failure must stay in the mod: it is logged under the
// callback's name, and the screen works again at its next activation.
struct UiFailure {
    std::string name;
    bool openFirst;    // the screen is open (built, its loop running) before the call fails
    char const* call;  // the UI call that fails, once
    std::function<void(HMUI::ViewController*)> trigger;  // what the UI library does then
    std::string logged;                                  // the one line of the mod's log
};

void PrintTo(UiFailure const& failure, std::ostream* out) { *out << failure.name; }

class UiFailureTest : public ReadyScreenTest, public testing::WithParamInterface<UiFailure> {};

TEST_P(UiFailureTest, IsLoggedUnderTheCallbacksNameAndStaysInTheMod) {
    UiFailure const& failure = GetParam();
    HMUI::ViewController* vc = nullptr;
    if (failure.openFirst) {
        vc = openFresh();
        firstPass();
        ASSERT_EQ(Widgets(vc).order, kWidgetOrder);
    }
    hostplatform::game::fail_ui_call(failure.call);
    EXPECT_NO_THROW(failure.trigger(vc));
    EXPECT_NO_THROW(hostplatform::bsml::run_for(1.0));
    EXPECT_EQ(modLog(), std::vector<std::string>{failure.logged});

    // The next activation leaves a complete screen with one running loop.
    hostplatform::logger::clear();
    hostplatform::bsml::close_screen();
    hostplatform::bsml::run_for(0.4);
    vc = hostplatform::bsml::open_screen();
    Widgets w(vc);
    EXPECT_EQ(w.order, kWidgetOrder);
    ASSERT_EQ(w.texts.size(), 3u);
    support::calls::setText(0, u"снова");
    firstPass();
    EXPECT_EQ(w.texts[0]->text, u"снова");
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
    support::calls::take();
    hostplatform::bsml::click(w.button("Выйти"));
    EXPECT_EQ(support::calls::take(), (Calls{u"action|logout|"}));
    EXPECT_TRUE(modLog().empty());
}

void openNew(HMUI::ViewController*) {
    hostplatform::bsml::replace_view_controller();
    hostplatform::bsml::open_screen();
}

void reopen(HMUI::ViewController*) {
    hostplatform::bsml::close_screen();
    hostplatform::bsml::run_for(0.4);
    hostplatform::bsml::open_screen();
}

void clickBrowser(HMUI::ViewController* vc) {
    hostplatform::bsml::click(Widgets(vc).button("Открыть в браузере"));
}

void nextPass(HMUI::ViewController*) {
    support::calls::setText(2, u"новый текст");
    hostplatform::bsml::run_for(0.36);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, UiFailureTest,
    testing::Values(UiFailure{"BuildContainer", false, "CreateScrollableSettingsContainer", openNew,
                              "show failed: UI call failed: CreateScrollableSettingsContainer"},
                    UiFailure{"BuildText", false, "CreateText", openNew,
                              "show failed: UI call failed: CreateText"},
                    UiFailure{"BuildRow", false, "CreateHorizontalLayoutGroup", openNew,
                              "show failed: UI call failed: CreateHorizontalLayoutGroup"},
                    UiFailure{"BuildButton", false, "CreateUIButton", openNew,
                              "show failed: UI call failed: CreateUIButton"},
                    UiFailure{"BuildSearch", false, "CreateStringSetting", openNew,
                              "show failed: UI call failed: CreateStringSetting"},
                    UiFailure{"StartLoop", true, "ScheduleNextFrame", reopen,
                              "show failed: UI call failed: ScheduleNextFrame"},
                    UiFailure{"OpenBrowser", true, "OpenURL", clickBrowser,
                              "click \"Открыть в браузере\" failed with an unknown error"},
                    UiFailure{"PassReadsActivation", true, "get_isActivated", nextPass,
                              "refresh pass failed: UI call failed: get_isActivated"},
                    UiFailure{"PassWritesText", true, "set_text", nextPass,
                              "text area 2 failed: UI call failed: set_text"},
                    UiFailure{"PassSchedulesNext", true, "ScheduleAfterTime", nextPass,
                              "refresh pass failed: UI call failed: ScheduleAfterTime"}),
    [](auto const& info) { return info.param.name; });

// A first build whose clean-up fails too: both causes are logged, and the next build starts
// from an empty view (the half-built widgets are destroyed first), never beside them; while
// they cannot be destroyed, nothing is built.
TEST_F(ReadyScreenTest, FailedCleanUpOfAFailedBuildIsLoggedAndUndoneBeforeTheNextBuild) {
    hostplatform::game::fail_ui_call("CreateStringSetting");
    hostplatform::game::fail_ui_call("Destroy", 2);
    auto* vc = openFresh();
    EXPECT_EQ(modLog(),
              (std::vector<std::string>{"widget clean-up failed: UI call failed: Destroy",
                                        "show failed: UI call failed: CreateStringSetting"}));
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_EQ(vc->get_transform()->children.size(), 1u) << "the half-built widgets stay for now";
    EXPECT_EQ(hostplatform::bsml::pending(), 0u) << "no refresh loop";

    // The next activation cannot destroy them either: it builds nothing beside them.
    hostplatform::logger::clear();
    hostplatform::bsml::close_screen();
    EXPECT_EQ(hostplatform::bsml::open_screen(), vc);
    EXPECT_EQ(modLog(), std::vector<std::string>{"show failed: UI call failed: Destroy"});
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_EQ(vc->get_transform()->children.size(), 1u);

    // Then it can: one complete widget set, and one loop.
    hostplatform::logger::clear();
    support::calls::take();
    hostplatform::bsml::close_screen();
    hostplatform::bsml::open_screen();
    hostplatform::bsml::run_frame(kFrame);
    ASSERT_EQ(vc->get_transform()->children.size(), 1u) << "one widget set";
    Widgets w(vc);
    EXPECT_EQ(w.order, kWidgetOrder);
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|"}));
    support::calls::setText(1, u"Карта");
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_EQ(w.texts[1]->text, u"Карта");
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
    EXPECT_TRUE(modLog().empty());
}

// A first build that fails part-way leaves nothing behind, starts no loop, and is done again,
// completely and once, at the next activation, which is not a first one.
TEST_F(ReadyScreenTest, FailedFirstBuildIsDoneAgainAtTheNextActivation) {
    hostplatform::game::fail_ui_call("CreateStringSetting");
    auto* vc = openFresh();
    EXPECT_EQ(modLog(),
              std::vector<std::string>{"show failed: UI call failed: CreateStringSetting"});
    EXPECT_EQ(hostplatform::bsml::pending(), 0u) << "no refresh loop";
    EXPECT_TRUE(support::calls::take().empty()) << "no open action";
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_TRUE(vc->get_transform()->children.empty()) << "the half-built widgets are destroyed";

    hostplatform::bsml::close_screen();
    EXPECT_EQ(hostplatform::bsml::open_screen(), vc);
    Widgets w(vc);
    EXPECT_EQ(w.order, kWidgetOrder);
    EXPECT_EQ(support::calls::take(), (Calls{u"action|open|"}));
    support::calls::setText(1, u"Карта");
    firstPass();
    EXPECT_EQ(w.texts[1]->text, u"Карта");

    // Built now: a later activation builds nothing more.
    hostplatform::bsml::close_screen();
    hostplatform::bsml::open_screen();
    hostplatform::bsml::run_frame(kFrame);
    EXPECT_EQ(vc->get_transform()->children.size(), 1u);
    EXPECT_EQ(Widgets(vc).order, kWidgetOrder);
}

// Passes that fail one after the other are logged once, not about three times a second; the
// loop runs on, a pass that works again writes what the failed ones could not, and a later
// failure is logged again.
TEST_F(ReadyScreenTest, PassesThatKeepFailingAreLoggedOnceAndTheLoopRunsOn) {
    Widgets w(openFresh());
    firstPass();
    hostplatform::game::fail_ui_call("get_isActivated", -1);
    long before = support::calls::textCalls();
    for (int frame = 0; frame < 70; ++frame) hostplatform::bsml::run_frame(0.05);  // 3.5 s
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
    EXPECT_EQ(modLog(),
              std::vector<std::string>{"refresh pass failed: UI call failed: get_isActivated"});
    EXPECT_EQ(support::calls::textCalls() - before, 0) << "each pass failed before the texts";

    hostplatform::game::clear_ui_failures();
    support::calls::setText(0, u"статус");
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(w.texts[0]->text, u"статус");
    EXPECT_EQ(modLog().size(), 1u) << "a working pass logs nothing";

    hostplatform::game::fail_ui_call("get_isActivated");
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(modLog().size(), 2u) << "a failure after a working pass is logged again";
    support::calls::setText(0, u"снова");
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(w.texts[0]->text, u"снова");
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
}

// Each text area and the rescan are refreshed on their own: a text write that keeps failing is
// logged once for its area while the other areas are written and an installed map is rescanned
// at once, and a failure after a working write is logged again.
TEST_F(ReadyScreenTest, AFailingTextWriteHoldsBackNeitherTheOtherAreasNorTheRescan) {
    Widgets w(openFresh());
    firstPass();

    // One failing write: the area of slot 0 is written at the next pass, the others now.
    hostplatform::game::fail_ui_call("set_text");
    support::calls::setText(0, u"статус");
    support::calls::setText(1, u"карта");
    support::calls::setText(2, u"рейтинг");
    support::calls::setInstalled();
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(w.texts[0]->text, u"");
    EXPECT_EQ(w.texts[1]->text, u"карта");
    EXPECT_EQ(w.texts[2]->text, u"рейтинг");
    EXPECT_EQ(hostplatform::songcore::refresh_calls(), std::vector<bool>{false});
    EXPECT_EQ(modLog(), std::vector<std::string>{"text area 0 failed: UI call failed: set_text"});
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(w.texts[0]->text, u"статус");

    // Every write failing for 3 s (8 passes): each area logged once, the map rescanned once.
    hostplatform::logger::clear();
    hostplatform::game::fail_ui_call("set_text", -1);
    support::calls::setText(0, u"статус 2");
    support::calls::setText(1, u"карта 2");
    support::calls::setText(2, u"рейтинг 2");
    support::calls::setInstalled();
    hostplatform::bsml::run_for(3.0);
    EXPECT_EQ(hostplatform::songcore::refresh_calls(), (std::vector<bool>{false, false}));
    EXPECT_EQ(modLog(), (std::vector<std::string>{"text area 0 failed: UI call failed: set_text",
                                                  "text area 1 failed: UI call failed: set_text",
                                                  "text area 2 failed: UI call failed: set_text"}));
    EXPECT_EQ(w.texts[1]->text, u"карта");

    hostplatform::game::clear_ui_failures();
    hostplatform::bsml::run_for(0.36);
    EXPECT_EQ(w.texts[0]->text, u"статус 2");
    EXPECT_EQ(w.texts[1]->text, u"карта 2");
    EXPECT_EQ(w.texts[2]->text, u"рейтинг 2");
    EXPECT_EQ(hostplatform::songcore::refresh_calls().size(), 2u);
    EXPECT_EQ(modLog().size(), 3u) << "working writes log nothing";
    EXPECT_EQ(hostplatform::bsml::pending(), 1u);
}

}  // namespace
