#include "screen.hpp"

#include <array>
#include <filesystem>
#include <string>

#include "guarded.hpp"
#include "quilora/origin.hpp"
#include "quilora/protocol.hpp"

namespace quilora {

struct Screen::State {
    State(ServiceBridge& bridge, Image image) : bridge(bridge), image(image) {}

    ServiceBridge& bridge;
    Image image;
    SafePtr<HMUI::ViewController> viewRef;
    std::array<SafePtr<HMUI::CurvedTextMeshPro>, protocol::kShownSlots> textAreas;
    std::array<std::u16string, protocol::kShownSlots> shownTexts;
    // The widgets of a build that failed and could not be destroyed then; destroyed before the
    // next build.
    SafePtr<UnityEngine::GameObject> leftover;
    std::uint32_t renderGeneration = 0;
    bool built = false;        // the widgets under viewRef are complete
    bool passFailing = false;  // the last refresh pass failed (and was logged)
    // The last refresh of each text area, and the last rescan, failed (and were logged).
    std::array<bool, protocol::kShownSlots> areaFailing{};
    bool rescanFailing = false;
};

namespace {

using State = Screen::State;

constexpr char const* kLoadFailed = "Сервис Quest не запустился. Проверьте версию игры.";
constexpr float kPassInterval = 0.35f;

// The object of `ref` while the game has not destroyed it, else null. An empty holder has no
// object to read (reading it throws), so its handle is tested first.
template <typename T>
T* present(SafePtr<T> const& ref) {
    if (!ref.isHandleValid()) return nullptr;
    T* object = ref.ptr();
    return isAlive(object) ? object : nullptr;
}

// Text area `slot`, showing the text slot of the same index.
void makeTextArea(State& state, UnityEngine::Transform* parent, std::uint32_t slot,
                  float fontSize) {
    auto* area = BSML::Lite::CreateText(parent, "", TMPro::FontStyles::Normal, fontSize,
                                        UnityEngine::Vector2{0, 0}, UnityEngine::Vector2{84, 8});
    area->set_richText(false);
    area->set_alignment(TMPro::TextAlignmentOptions::Center);
    area->set_enableWordWrapping(true);
    state.textAreas[slot].emplace(area);
    state.shownTexts[slot].clear();
}

// A button in `row` whose click runs `onClick`: the UI library calls it, so nothing it throws
// may leave it; a failure is logged as the click on `label`.
template <typename OnClick>
UnityEngine::UI::Button* addButton(UnityEngine::UI::HorizontalLayoutGroup* row, char const* label,
                                   OnClick onClick) {
    return BSML::Lite::CreateUIButton(row, label, UnityEngine::Vector2{0, 0},
                                      UnityEngine::Vector2{0, 0},
                                      [onClick, where = "click \"" + std::string(label) + "\""] {
                                          guarded(where.c_str(), onClick);
                                      });
}

// A button in `row` whose click sends `action` (static storage) with an empty argument.
UnityEngine::UI::Button* addButton(State& state, UnityEngine::UI::HorizontalLayoutGroup* row,
                                   char const* label, char const* action) {
    return addButton(row, label, [&bridge = state.bridge, action] { bridge.action(action, {}); });
}

// The engine's Application.OpenURL has no generated wrapper: it is reached through its
// internal call, resolved by name on first use and kept.
using OpenUrl = void (*)(StringW);
OpenUrl openUrlCall() {
    static OpenUrl const call =
        il2cpp_utils::resolve_icall<void, StringW>("UnityEngine.Application::OpenURL");
    return call;
}

// A failure to open it is logged by the click; the player sees the address on the screen.
void openInBrowser(ServiceBridge& bridge) {
    std::u16string address = bridge.text(protocol::kBrowserUrlSlot);
    if (address.empty()) address = std::u16string(kServiceOrigin) + protocol::kConnectPage;
    openUrlCall()(StringW(std::u16string_view(address)));
}

// The widgets, in their order under `parent`.
void fill(State& state, UnityEngine::Transform* parent) {
    ServiceBridge& bridge = state.bridge;
    makeTextArea(state, parent, protocol::kSummarySlot, 3.8f);
    auto* row1 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row1, "Связать аккаунт", protocol::kLink);
    addButton(row1, "Открыть в браузере", [&bridge] { openInBrowser(bridge); });
    BSML::Lite::CreateStringSetting(parent, "Поиск карт", "", UnityEngine::Vector2{0, 0},
                                    UnityEngine::Vector3{0, 0, 0}, [&bridge](StringW value) {
                                        guarded("search", [&] {
                                            // a missing text object is the empty text
                                            bridge.action(protocol::kSearch, utf16Text(value));
                                        });
                                    });
    makeTextArea(state, parent, protocol::kSelectedSlot, 4.4f);
    auto* row2 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row2, "Назад", protocol::kPrevious);
    addButton(state, row2, "Сложность", protocol::kDifficulty);
    addButton(state, row2, "Далее", protocol::kNext);
    auto* row3 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row3, "Установить карту", protocol::kInstall);
    addButton(state, row3, "Удалить карту", protocol::kRemove);
    addButton(state, row3, "Рейтинг", protocol::kLeaderboard);
    makeTextArea(state, parent, protocol::kStandingsSlot, 3.5f);
    auto* row4 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row4, "Обновить", protocol::kRefresh);
    addButton(state, row4, "Выйти", protocol::kLogout);
}

// Destroys `container`, the widgets of a build that failed. A failure is logged on its own
// line ("widget clean-up failed: ..."), so that the build's own failure, which the caller goes
// on to report, is not lost; the widgets are then kept in `state.leftover` for the next build.
void discard(State& state, UnityEngine::GameObject* container) noexcept {
    guarded("widget clean-up", [&] {
        state.leftover.emplace(container);
        UnityEngine::Object::Destroy(container);
        state.leftover.clear();
    });
}

// The widgets under `viewController`, on an empty view: the widgets of an earlier failed build
// that are still there are destroyed first (if that fails, nothing is built). A build that
// fails part-way destroys what it made, so that the next activation builds them again.
void build(State& state, HMUI::ViewController* viewController) {
    state.built = false;
    if (auto* leftover = present(state.leftover)) UnityEngine::Object::Destroy(leftover);
    state.leftover.clear();
    state.viewRef.emplace(viewController);
    UnityEngine::GameObject* container = nullptr;
    try {
        container = BSML::Lite::CreateScrollableSettingsContainer(viewController->get_transform());
        fill(state, container->get_transform());
    } catch (...) {
        if (container) discard(state, container);
        throw;
    }
    state.built = true;
}

// Text area `slot` shows text slot `slot`, written only when it changed.
void refreshArea(State& state, std::uint32_t slot) {
    std::u16string text = state.bridge.text(slot);
    auto* area = present(state.textAreas[slot]);
    if (!area || text == state.shownTexts[slot]) return;
    area->set_text(StringW(std::u16string_view(text)));
    state.shownTexts[slot] = std::move(text);
}

// After the service client installed or removed maps: the song loader forgets each removed
// map's level (the client has already moved its folder out of the custom-levels folder in one
// rename; the song loader's deletion drops the level from its lists and finds nothing left to
// delete), then looks for new levels. The removed folders are handed over once, one a line.
void rescan(ServiceBridge& bridge) {
    std::u16string const removed = bridge.text(protocol::kRemovedSlot);
    if (!removed.empty()) {
        std::filesystem::path const levels = SongCore::API::Loading::GetPreferredCustomLevelPath();
        std::size_t from = 0;
        while (from <= removed.size()) {
            std::size_t end = removed.find(u'\n', from);
            if (end == std::u16string::npos) end = removed.size();
            std::u16string const name = removed.substr(from, end - from);
            // Folder names are "Quilora-" and 40 hexadecimal digits: ASCII, one byte a unit.
            if (!name.empty()) {
                std::string folder(name.begin(), name.end());
                // One level the song loader fails to forget holds back neither the others nor
                // the rescan.
                guarded("song deletion",
                        [&] { (void)SongCore::API::Loading::DeleteSong(levels / folder); });
            }
            from = end + 1;
        }
    }
    (void)SongCore::API::Loading::RefreshSongs(false);
}

// One refresh pass: the texts that changed, and the rescan after an install. False when the
// loop is to end: the screen is gone or closed. Each text area and the rescan are a step of
// their own, so that one that fails holds back none of the others; each step's failures are
// logged as the passes' are, once for a run of them ("text area 1 failed: ...", "rescan
// failed: ...").
bool refresh(State& state) {
    auto* viewController = present(state.viewRef);
    if (!viewController || !viewController->get_isActivated()) return false;

    for (std::uint32_t slot = 0; slot < protocol::kShownSlots; ++slot) {
        std::string const step = "text area " + std::to_string(slot);
        guarded(step.c_str(), state.areaFailing[slot], [&] { refreshArea(state, slot); });
    }
    guarded("rescan", state.rescanFailing, [&] {
        if (state.bridge.takeInstall()) rescan(state.bridge);
    });
    return true;
}

// One pass of the loop started with `generation`, rescheduling itself. The UI library's
// scheduler runs it and catches nothing: a failed pass is logged (once for a run of failed
// passes) and the loop goes on.
void render(State& state, std::uint32_t generation) {
    if (generation != state.renderGeneration) return;
    bool goOn = true;
    guarded("refresh pass", state.passFailing, [&] { goOn = refresh(state); });
    if (!goOn) return;
    guarded("refresh pass", [&] {
        BSML::MainThreadScheduler::ScheduleAfterTime(
            kPassInterval, [&state, generation] { render(state, generation); });
    });
}

// The activation: the load when the bridge is not ready, the widgets on a first activation or
// after a build that failed, then the "open" action and a new refresh loop.
void activate(State& state, HMUI::ViewController* viewController, bool firstActivation) {
    bool ready = state.bridge.ensureLoaded(state.image);

    if (viewController && (firstActivation || !state.built)) build(state, viewController);

    if (ready) {
        state.bridge.action(protocol::kOpen, {});
        std::uint32_t generation = ++state.renderGeneration;
        BSML::MainThreadScheduler::ScheduleNextFrame(
            [&state, generation] { render(state, generation); });
    } else if (auto* area = present(state.textAreas[protocol::kSummarySlot])) {
        area->set_text(kLoadFailed);
    }
}

}  // namespace

Screen::Screen(ServiceBridge& bridge, Image image)
    : state_(std::make_unique<State>(bridge, image)) {}

Screen::~Screen() = default;

// The UI library calls it and catches nothing.
void Screen::show(HMUI::ViewController* viewController, bool firstActivation, bool, bool) noexcept {
    guarded("show", [&] { activate(*state_, viewController, firstActivation); });
}

}  // namespace quilora
