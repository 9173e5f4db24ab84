// Stand-in UI library: main-menu registration, the simulated main thread and the widgets.
#include "hostplatform/bsml.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "hostplatform/events.hpp"

namespace {

struct Task {
    std::uint64_t notBeforeFrame;  // the task runs at a frame with a number above this one
    double notBefore;              // and at a scaled game time of at least this
    std::function<void()> fn;
};

struct Screen {
    std::string title, buttonText, hoverHint;
    BSML::Register::MenuCallback callback;
    HMUI::ViewController* viewController = nullptr;
    bool activatedBefore = false;
};

bool is_initialized = false;
std::mutex tasks_mutex;
std::deque<Task> tasks;
std::uint64_t frame = 0;
double clock_now = 0;  // real time of the simulated frames
double game_time = 0;  // scaled game time: stands still while the time scale is 0
double time_scale = 1;
std::vector<Screen> screens;
std::atomic<std::thread::id> main_thread{};

// The game's main thread is the one that starts the UI library or runs the frames.
void claim_main_thread() {
    std::thread::id none{};
    main_thread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool on_main_thread() { return main_thread.load() == std::this_thread::get_id(); }

// `frames_later`: the task runs at a frame that many frames after the next one.
void enqueue(std::uint64_t frames_later, double delay, std::function<void()> fn) {
    std::lock_guard lock(tasks_mutex);
    tasks.push_back({frame + frames_later, game_time + delay, std::move(fn)});
}

UnityEngine::Transform* parent_of(BSML::Lite::TransformWrapper const& parent) {
    return parent.transform;
}

}  // namespace

namespace BSML {

void Init() {
    claim_main_thread();
    is_initialized = true;
    hostplatform::events::record("BSML::Init");
}

bool Register::RegisterMainMenuViewControllerMethod(std::string_view const& title,
                                                    std::string_view const& buttonText,
                                                    std::string_view const& hoverHint,
                                                    MenuCallback callback) {
    screens.push_back(
        {std::string(title), std::string(buttonText), std::string(hoverHint), std::move(callback)});
    hostplatform::events::record("menu registered " + std::string(title));
    return true;
}

// As on the headset: on the main thread the work runs at once, inside this call; from any
// other thread it waits for the next frame.
void MainThreadScheduler::Schedule(std::function<void()> fn) {
    hostplatform::game::ui_call("Schedule");
    hostplatform::events::record("Schedule");
    if (on_main_thread()) {
        fn();
        return;
    }
    enqueue(0, 0, std::move(fn));
}

// The headset's scheduler takes up next-frame work one update after it was queued and runs it
// at the update after that.
void MainThreadScheduler::ScheduleNextFrame(std::function<void()> fn) {
    hostplatform::game::ui_call("ScheduleNextFrame");
    hostplatform::events::record("ScheduleNextFrame");
    enqueue(1, 0, std::move(fn));
}

// Counts scaled game time, which stands still while the game is paused.
void MainThreadScheduler::ScheduleAfterTime(float seconds, std::function<void()> fn) {
    hostplatform::game::ui_call("ScheduleAfterTime");
    enqueue(0, seconds, std::move(fn));
}

namespace Lite {

UnityEngine::GameObject* CreateScrollableSettingsContainer(TransformWrapper parent) {
    hostplatform::game::ui_call("CreateScrollableSettingsContainer");
    auto* container = hostplatform::game::make_game_object(parent_of(parent), "ScrollableSettings");
    return container;
}

UnityEngine::UI::HorizontalLayoutGroup* CreateHorizontalLayoutGroup(TransformWrapper parent) {
    hostplatform::game::ui_call("CreateHorizontalLayoutGroup");
    return hostplatform::game::make_component<UnityEngine::UI::HorizontalLayoutGroup>(
        parent_of(parent), "HorizontalLayoutGroup");
}

HMUI::CurvedTextMeshPro* CreateText(TransformWrapper parent, std::string_view text,
                                    TMPro::FontStyles fontStyle, float fontSize,
                                    UnityEngine::Vector2, UnityEngine::Vector2) {
    hostplatform::game::ui_call("CreateText");
    auto* area =
        hostplatform::game::make_component<HMUI::CurvedTextMeshPro>(parent_of(parent), "Text");
    area->text = std::u16string(StringW(text));
    area->fontStyle = fontStyle;
    area->fontSize = fontSize;
    return area;
}

UnityEngine::UI::Button* CreateUIButton(TransformWrapper parent, std::string_view buttonText,
                                        UnityEngine::Vector2, UnityEngine::Vector2,
                                        std::function<void()> onClick) {
    hostplatform::game::ui_call("CreateUIButton");
    auto* button =
        hostplatform::game::make_component<UnityEngine::UI::Button>(parent_of(parent), "Button");
    button->label = std::string(buttonText);
    button->onClick = std::move(onClick);
    return button;
}

StringSetting* CreateStringSetting(TransformWrapper parent, std::string_view label,
                                   std::string_view currentValue, UnityEngine::Vector2,
                                   UnityEngine::Vector3, std::function<void(StringW)> onChange) {
    hostplatform::game::ui_call("CreateStringSetting");
    auto* setting =
        hostplatform::game::make_component<StringSetting>(parent_of(parent), "StringSetting");
    setting->label = std::string(label);
    setting->value = std::u16string(StringW(currentValue));
    setting->onChange = std::move(onChange);
    return setting;
}

}  // namespace Lite
}  // namespace BSML

namespace hostplatform::bsml {

bool initialized() { return is_initialized; }

std::vector<MenuEntry> menu_entries() {
    std::vector<MenuEntry> out;
    for (auto const& s : screens)
        out.push_back({s.title, s.buttonText, s.hoverHint, s.viewController});
    return out;
}

HMUI::ViewController* open_screen(std::size_t index) {
    auto& screen = screens.at(index);
    bool first = false;
    if (!screen.viewController) {
        screen.viewController =
            hostplatform::game::make_component<HMUI::ViewController>(nullptr, screen.title);
        first = true;
    }
    screen.viewController->activated = true;
    auto* vc = screen.viewController;
    screen.callback(vc, first, true, false);
    return vc;
}

void close_screen(std::size_t index) {
    auto& screen = screens.at(index);
    if (screen.viewController) screen.viewController->activated = false;
}

void replace_view_controller(std::size_t index) {
    auto& screen = screens.at(index);
    if (screen.viewController) {
        screen.viewController->activated = false;
        hostplatform::game::destroy(screen.viewController);
    }
    screen.viewController = nullptr;
}

void run_frame(double dt) {
    claim_main_thread();
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(tasks_mutex);
        ++frame;
        clock_now += dt;
        game_time += dt * time_scale;
        for (auto it = tasks.begin(); it != tasks.end();) {
            if (it->notBeforeFrame < frame && it->notBefore <= game_time + 1e-9) {
                due.push_back(std::move(it->fn));
                it = tasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fn : due) fn();
    hostplatform::game::end_frame();
}

void run_for(double seconds, double dt) {
    double end = clock_now + seconds - 1e-9;
    while (clock_now < end) run_frame(dt);
}

double now() { return clock_now; }

void set_time_scale(double scale) {
    std::lock_guard lock(tasks_mutex);
    time_scale = scale;
}

std::size_t pending() {
    std::lock_guard lock(tasks_mutex);
    return tasks.size();
}

void click(UnityEngine::UI::Button* button) {
    if (button && button->onClick) button->onClick();
}

void enter_text(BSML::StringSetting* setting, std::u16string const& text) {
    setting->value = text;
    if (setting->onChange) setting->onChange(StringW(std::u16string_view(text)));
}

}  // namespace hostplatform::bsml
