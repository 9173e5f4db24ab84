#include "screen.hpp"

#include <array>
#include <string>

#include "quilora/origin.hpp"

namespace quilora {

struct Screen::State {
    State(ServiceBridge& bridge, Image image) : bridge(bridge), image(image) {}

    ServiceBridge& bridge;
    Image image;
    SafePtr<HMUI::ViewController> viewRef;
    std::array<SafePtr<HMUI::CurvedTextMeshPro>, 3> textAreas;
    std::array<std::u16string, 3> shownTexts;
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

void makeTextArea(State& s, UnityEngine::Transform* parent, std::size_t index, float fontSize) {
    auto* area = BSML::Lite::CreateText(parent, "", TMPro::FontStyles::Normal, fontSize,
                                        UnityEngine::Vector2{0, 0}, UnityEngine::Vector2{84, 8});
    area->set_richText(false);
    area->set_alignment(TMPro::TextAlignmentOptions::Center);
    area->set_enableWordWrapping(true);
    s.textAreas[index].emplace(area);
    s.shownTexts[index].clear();
}

// A button in `row` whose click sends `action` (static storage) with an empty argument.
UnityEngine::UI::Button* addButton(State& s, UnityEngine::UI::HorizontalLayoutGroup* row,
                                   char const* label, char const* action) {
    return BSML::Lite::CreateUIButton(row, label, UnityEngine::Vector2{0, 0},
                                      UnityEngine::Vector2{0, 0},
                                      [&bridge = s.bridge, action] { bridge.action(action, {}); });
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
    std::u16string address = bridge.text(3);
    if (address.empty()) address = std::u16string(kServiceOrigin) + u"/connect/";
    try {
        openUrlCall()(StringW(std::u16string_view(address)));
    } catch (std::exception const& error) {
        // A click must not end the game; the player sees the address on the screen anyway.
        Logger.error("Could not open the browser: {}", error.what());
    }
}

void build(State& s, HMUI::ViewController* viewController) {
    ServiceBridge& bridge = s.bridge;
    s.viewRef.emplace(viewController);
    auto* container =
        BSML::Lite::CreateScrollableSettingsContainer(viewController->get_transform());
    UnityEngine::Transform* parent = container->get_transform();

    makeTextArea(s, parent, 0, 3.8f);
    auto* row1 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(s, row1, "Связать аккаунт", "link");
    BSML::Lite::CreateUIButton(row1, "Открыть в браузере", UnityEngine::Vector2{0, 0},
                               UnityEngine::Vector2{0, 0}, [&bridge] { openInBrowser(bridge); });
    BSML::Lite::CreateStringSetting(parent, "Поиск карт", "", UnityEngine::Vector2{0, 0},
                                    UnityEngine::Vector3{0, 0, 0}, [&bridge](StringW value) {
                                        // a missing text object is the empty text
                                        bridge.action("search", utf16Text(value));
                                    });
    makeTextArea(s, parent, 1, 4.4f);
    auto* row2 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(s, row2, "Назад", "prev");
    addButton(s, row2, "Сложность", "diff");
    addButton(s, row2, "Далее", "next");
    auto* row3 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(s, row3, "Установить карту", "install");
    addButton(s, row3, "Рейтинг", "leader");
    makeTextArea(s, parent, 2, 3.5f);
    auto* row4 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(s, row4, "Обновить", "refresh");
    addButton(s, row4, "Выйти", "logout");
}

// One refresh pass of the loop started with `generation`, rescheduling itself.
void render(State& s, std::uint32_t generation) {
    if (generation != s.renderGeneration) return;
    auto* viewController = present(s.viewRef);
    if (!viewController || !viewController->get_isActivated()) return;

    for (std::uint32_t slot = 0; slot < 3; ++slot) {
        std::u16string text = s.bridge.text(slot);
        auto* area = present(s.textAreas[slot]);
        if (!area || text == s.shownTexts[slot]) continue;
        area->set_text(StringW(std::u16string_view(text)));
        s.shownTexts[slot] = std::move(text);
    }
    if (s.bridge.takeInstall()) (void)SongCore::API::Loading::RefreshSongs(false);
    BSML::MainThreadScheduler::ScheduleAfterTime(kPassInterval,
                                                 [&s, generation] { render(s, generation); });
}

}  // namespace

Screen::Screen(ServiceBridge& bridge, Image image)
    : state_(std::make_unique<State>(bridge, image)) {}

Screen::~Screen() = default;

void Screen::show(HMUI::ViewController* viewController, bool firstActivation, bool, bool) {
    State& s = *state_;
    GameFolders folders = gameFolders();
    bool ready = s.bridge.load(s.image, folders.files.c_str(), folders.levels.c_str());

    if (firstActivation) build(s, viewController);

    if (ready) {
        s.bridge.action("open", {});
        std::uint32_t generation = ++s.renderGeneration;
        BSML::MainThreadScheduler::ScheduleNextFrame([&s, generation] { render(s, generation); });
    } else if (auto* area = present(s.textAreas[0])) {
        area->set_text(kLoadFailed);
    }
}

}  // namespace quilora
