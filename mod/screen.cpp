#include "screen.hpp"

#include <array>
#include <string>

#include "bridge.hpp"
#include "quilora/origin.hpp"

namespace quilora {
namespace {

constexpr char const* kLoadFailed = "Сервис Quest не запустился. Проверьте версию игры.";
constexpr float kPassInterval = 0.35f;

// Native state of the screen; main thread only. Never destroyed: it lives as long as the
// process, like the screen itself.
struct ScreenState {
    SafePtr<HMUI::ViewController> viewRef;
    std::array<SafePtr<HMUI::CurvedTextMeshPro>, 3> textAreas;
    std::array<std::u16string, 3> shownTexts;
    std::uint32_t renderGeneration = 0;
};

ScreenState& state() {
    static auto* s = new ScreenState();
    return *s;
}

// The object of `ref` while the game has not destroyed it, else null. An empty holder has no
// object to read (reading it throws), so its handle is tested first.
template <typename T>
T* present(SafePtr<T> const& ref) {
    if (!ref.isHandleValid()) return nullptr;
    T* object = ref.ptr();
    return isAlive(object) ? object : nullptr;
}

void makeTextArea(UnityEngine::Transform* parent, std::size_t index, float fontSize) {
    auto* area = BSML::Lite::CreateText(parent, "", TMPro::FontStyles::Normal, fontSize,
                                        UnityEngine::Vector2{0, 0}, UnityEngine::Vector2{84, 8});
    area->set_richText(false);
    area->set_alignment(TMPro::TextAlignmentOptions::Center);
    area->set_enableWordWrapping(true);
    state().textAreas[index].emplace(area);
    state().shownTexts[index].clear();
}

// The engine's Application.OpenURL has no generated wrapper: it is reached through its
// internal call, resolved by name on first use and kept.
using OpenUrl = void (*)(StringW);
OpenUrl openUrlCall() {
    static OpenUrl const call =
        il2cpp_utils::resolve_icall<void, StringW>("UnityEngine.Application::OpenURL");
    return call;
}

void openInBrowser() {
    std::u16string address = bridgeText(3);
    if (address.empty()) address = std::u16string(kServiceOrigin) + u"/connect/";
    try {
        openUrlCall()(StringW(std::u16string_view(address)));
    } catch (std::exception const& error) {
        // A click must not end the game; the player sees the address on the screen anyway.
        Logger.error("Could not open the browser: {}", error.what());
    }
}

void search(StringW value) {
    bridgeAction("search", utf16Text(value));  // a missing text object is the empty text
}

void build(HMUI::ViewController* viewController) {
    auto& s = state();
    s.viewRef.emplace(viewController);
    auto* container =
        BSML::Lite::CreateScrollableSettingsContainer(viewController->get_transform());
    UnityEngine::Transform* parent = container->get_transform();

    makeTextArea(parent, 0, 3.8f);
    auto* row1 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(row1, "Связать аккаунт", "link");
    BSML::Lite::CreateUIButton(row1, "Открыть в браузере", UnityEngine::Vector2{0, 0},
                               UnityEngine::Vector2{0, 0}, openInBrowser);
    BSML::Lite::CreateStringSetting(parent, "Поиск карт", "", UnityEngine::Vector2{0, 0},
                                    UnityEngine::Vector3{0, 0, 0}, search);
    makeTextArea(parent, 1, 4.4f);
    auto* row2 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(row2, "Назад", "prev");
    addButton(row2, "Сложность", "diff");
    addButton(row2, "Далее", "next");
    auto* row3 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(row3, "Установить карту", "install");
    addButton(row3, "Рейтинг", "leader");
    makeTextArea(parent, 2, 3.5f);
    auto* row4 = BSML::Lite::CreateHorizontalLayoutGroup(parent);
    addButton(row4, "Обновить", "refresh");
    addButton(row4, "Выйти", "logout");
}

}  // namespace

UnityEngine::UI::Button* addButton(UnityEngine::UI::HorizontalLayoutGroup* row, char const* label,
                                   char const* action) {
    return BSML::Lite::CreateUIButton(row, label, UnityEngine::Vector2{0, 0},
                                      UnityEngine::Vector2{0, 0},
                                      [action] { bridgeAction(action, {}); });
}

void show(HMUI::ViewController* viewController, bool firstActivation, bool, bool) {
    std::string files = modloader::get_files_dir().string();
    std::string levels = SongCore::API::Loading::GetPreferredCustomLevelPath().string();
    bool ready = loadBridge(files, levels);

    if (firstActivation) build(viewController);

    auto& s = state();
    if (ready) {
        bridgeAction("open", {});
        std::uint32_t generation = ++s.renderGeneration;
        BSML::MainThreadScheduler::ScheduleNextFrame([generation] { render(generation); });
    } else if (auto* area = present(s.textAreas[0])) {
        area->set_text(kLoadFailed);
    }
}

void render(std::uint32_t generation) {
    auto& s = state();
    if (generation != s.renderGeneration) return;
    auto* viewController = present(s.viewRef);
    if (!viewController || !viewController->get_isActivated()) return;

    for (std::uint32_t slot = 0; slot < 3; ++slot) {
        std::u16string text = bridgeText(slot);
        auto* area = present(s.textAreas[slot]);
        if (!area || text == s.shownTexts[slot]) continue;
        area->set_text(StringW(std::u16string_view(text)));
        s.shownTexts[slot] = std::move(text);
    }
    if (bridgeTakeInstall()) (void)SongCore::API::Loading::RefreshSongs(false);
    BSML::MainThreadScheduler::ScheduleAfterTime(kPassInterval,
                                                 [generation] { render(generation); });
}

}  // namespace quilora
