#include "screen.hpp"

#include <array>
#include <string>

#include "protocol.hpp"
#include "quilora/origin.hpp"

namespace quilora {

struct Screen::State {
    State(ServiceBridge& bridge, Image image) : bridge(bridge), image(image) {}

    ServiceBridge& bridge;
    Image image;
    SafePtr<HMUI::ViewController> viewRef;
    std::array<SafePtr<HMUI::CurvedTextMeshPro>, protocol::kShownSlots> textAreas;
    std::array<std::u16string, protocol::kShownSlots> shownTexts;
    std::uint32_t renderGeneration = 0;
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

// A button in `row` whose click sends `action` (static storage) with an empty argument.
UnityEngine::UI::Button* addButton(State& state, UnityEngine::UI::HorizontalLayoutGroup* row,
                                   char const* label, char const* action) {
    return BSML::Lite::CreateUIButton(
        row, label, UnityEngine::Vector2{0, 0}, UnityEngine::Vector2{0, 0},
        [&bridge = state.bridge, action] { bridge.action(action, {}); });
}

// The engine's Application.OpenURL has no generated wrapper: it is reached through its
// internal call, resolved by name on first use and kept.
using OpenUrl = void (*)(StringW);
OpenUrl openUrlCall() {
    static OpenUrl const call =
        il2cpp_utils::resolve_icall<void, StringW>("UnityEngine.Application::OpenURL");
    return call;
}

void openInBrowser(ServiceBridge& bridge) {
    std::u16string address = bridge.text(protocol::kBrowserUrlSlot);
    if (address.empty()) address = std::u16string(kServiceOrigin) + protocol::kConnectPage;
    try {
        openUrlCall()(StringW(std::u16string_view(address)));
    } catch (std::exception const& error) {
        // A click must not end the game; the player sees the address on the screen anyway.
        Logger.error("Could not open the browser: {}", error.what());
    }
}

void build(State& state, HMUI::ViewController* viewController) {
    ServiceBridge& bridge = state.bridge;
    state.viewRef.emplace(viewController);
    auto* container =
        BSML::Lite::CreateScrollableSettingsContainer(viewController->get_transform());
    UnityEngine::Transform* parent = container->get_transform();

    makeTextArea(state, parent, protocol::kSummarySlot, 3.8f);
    auto* row1 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row1, "Связать аккаунт", protocol::kLink);
    BSML::Lite::CreateUIButton(row1, "Открыть в браузере", UnityEngine::Vector2{0, 0},
                               UnityEngine::Vector2{0, 0}, [&bridge] { openInBrowser(bridge); });
    BSML::Lite::CreateStringSetting(parent, "Поиск карт", "", UnityEngine::Vector2{0, 0},
                                    UnityEngine::Vector3{0, 0, 0}, [&bridge](StringW value) {
                                        // a missing text object is the empty text
                                        bridge.action(protocol::kSearch, utf16Text(value));
                                    });
    makeTextArea(state, parent, protocol::kSelectedSlot, 4.4f);
    auto* row2 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row2, "Назад", protocol::kPrevious);
    addButton(state, row2, "Сложность", protocol::kDifficulty);
    addButton(state, row2, "Далее", protocol::kNext);
    auto* row3 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row3, "Установить карту", protocol::kInstall);
    addButton(state, row3, "Рейтинг", protocol::kLeaderboard);
    makeTextArea(state, parent, protocol::kStandingsSlot, 3.5f);
    auto* row4 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(state, row4, "Обновить", protocol::kRefresh);
    addButton(state, row4, "Выйти", protocol::kLogout);
}

// One refresh pass of the loop started with `generation`, rescheduling itself.
void render(State& state, std::uint32_t generation) {
    if (generation != state.renderGeneration) return;
    auto* viewController = present(state.viewRef);
    if (!viewController || !viewController->get_isActivated()) return;

    for (std::uint32_t slot = 0; slot < protocol::kShownSlots; ++slot) {
        std::u16string text = state.bridge.text(slot);
        auto* area = present(state.textAreas[slot]);
        if (!area || text == state.shownTexts[slot]) continue;
        area->set_text(StringW(std::u16string_view(text)));
        state.shownTexts[slot] = std::move(text);
    }
    if (state.bridge.takeInstall()) (void)SongCore::API::Loading::RefreshSongs(false);
    BSML::MainThreadScheduler::ScheduleAfterTime(
        kPassInterval, [&state, generation] { render(state, generation); });
}

}  // namespace

Screen::Screen(ServiceBridge& bridge, Image image)
    : state_(std::make_unique<State>(bridge, image)) {}

Screen::~Screen() = default;

void Screen::show(HMUI::ViewController* viewController, bool firstActivation, bool, bool) {
    State& state = *state_;
    bool ready = state.bridge.ensureLoaded(state.image);

    if (firstActivation) build(state, viewController);

    if (ready) {
        state.bridge.action(protocol::kOpen, {});
        std::uint32_t generation = ++state.renderGeneration;
        BSML::MainThreadScheduler::ScheduleNextFrame(
            [&state, generation] { render(state, generation); });
    } else if (auto* area = present(state.textAreas[protocol::kSummarySlot])) {
        area->set_text(kLoadFailed);
    }
}

}  // namespace quilora
