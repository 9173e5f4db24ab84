/*
 * Runs the mod inside the simulated game and gives the rest of the simulator a simple view of it.
 * start() has to succeed first; after that, time passes only through frame(), which tick() and
 * run_until() call with real elapsed time. For reading, the object tree of the screen is flattened
 * into a list of widgets, built anew on each call. Presses and typed text search that list and act
 * on the object behind the match, and play() builds the objects of a finished level and passes
 * them to the game's end-of-level step.
 */
#include "game.hpp"

#include <unistd.h>

#include <algorithm>

#include "hostplatform/bsml.hpp"
#include "hostplatform/game.hpp"
#include "hostplatform/gamehost.hpp"
#include "hostplatform/modloader.hpp"
#include "songcore/shared/SongCore.hpp"

using namespace GlobalNamespace;

namespace sim {
namespace {

// Gives the first component that is a T or derived from it, or null. A null transform is allowed,
// so callers need no check.
template <typename T>
T* component_of(UnityEngine::Transform* transform) {
    if (!transform || !transform->gameObject) return nullptr;
    for (auto* component : transform->gameObject->components)
        if (auto* found = dynamic_cast<T*>(component)) return found;
    return nullptr;
}

// The transforms under the screen's settings container, in creation order.
std::vector<UnityEngine::Transform*> screen_children() {
    auto entries = hostplatform::bsml::menu_entries();
    // No entry, no view controller or no container all give an empty list, so a screen that is not
    // built yet simply has no widgets.
    if (entries.empty() || !entries[0].viewController) return {};
    UnityEngine::Transform* root = entries[0].viewController->get_transform();
    if (!root || root->children.empty()) return {};
    return root->children.front()->children;
}

}  // namespace

// The position in kDifficultyNames doubles as the numeric BeatmapDifficulty in play(), so the
// order of the names matters. An unknown name gives -1.
int difficulty_value(std::string_view name) {
    for (int i = 0; i < 5; ++i)
        if (name == kDifficultyNames[i]) return i;
    return -1;
}

// Returns an empty text on success and otherwise the reason. The folders and the JVM are set up
// before the library is opened, so that they are in place when the mod's code first runs.
std::string Game::start(std::filesystem::path const& mod, std::filesystem::path const& files,
                        std::filesystem::path const& levels,
                        std::vector<std::string> const& jvm_options) {
    hostplatform::modloader::set_files_dir(files);
    hostplatform::songcore::set_preferred_path(levels);
    hostplatform::gamehost::create_jvm(jvm_options);
    std::string error;
    void* handle = hostplatform::modloader::open_mod(mod, &error);
    if (!handle) return "cannot open the mod library " + mod.string() + ": " + error;
    if (!hostplatform::modloader::late_load(handle)) return "the mod library has no late_load";
    if (hostplatform::bsml::menu_entries().empty()) return "the mod registered no screen";
    // Set only after every check has passed; until then open_screen() and close_screen() do
    // nothing.
    started_ = true;
    frame(1.0 / 72);
    return {};
}

void Game::frame(double dt) { hostplatform::bsml::run_frame(dt); }

void Game::tick() {
    auto now = std::chrono::steady_clock::now();
    // A default time point means that no tick has happened, so there is no interval to measure and
    // one step of 1/72 s is used, as in start().
    double dt = last_tick_ == decltype(last_tick_)()
                    ? 1.0 / 72
                    : std::chrono::duration<double>(now - last_tick_).count();
    last_tick_ = now;
    // Two equal clock readings would give a step of 0; the frame gets a tiny positive one instead.
    frame(dt > 0 ? dt : 1e-6);
}

// Runs at least one frame, even for 0 seconds. The condition is tested before the deadline, so one
// that comes true in the last frame still counts.
bool Game::run_until(double seconds, std::function<bool()> const& done,
                     std::function<void()> const& each_frame) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        tick();
        if (each_frame) each_frame();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // Waits 10 ms between frames, which limits the loop to about 100 a second.
        usleep(10000);
    }
}

std::string Game::title() const {
    auto entries = hostplatform::bsml::menu_entries();
    return entries.empty() ? std::string() : entries[0].title;
}

void Game::open_screen() {
    if (started_) hostplatform::bsml::open_screen(0);
}

void Game::close_screen() {
    if (started_) hostplatform::bsml::close_screen(0);
}

bool Game::screen_open() const {
    auto entries = hostplatform::bsml::menu_entries();
    return !entries.empty() && entries[0].viewController &&
           entries[0].viewController->get_isActivated();
}

// Lists the widgets in creation order, with -1 for a number that does not apply to the kind. Slots
// count text areas and rows count button groups.
std::vector<Widget> Game::widgets() const {
    std::vector<Widget> out;
    int slot = 0, row = 0;
    for (auto* child : screen_children()) {
        if (auto* area = component_of<HMUI::CurvedTextMeshPro>(child)) {
            // Unity's own test for a live object: the pointer of a destroyed one need not be null.
            // A skipped area takes no slot number, so the later ones move up.
            if (!UnityEngine::Object::op_Implicit_bool(area)) continue;
            out.push_back({Widget::Text, -1, slot++, area->text, {}, area});
        } else if (auto* setting = component_of<BSML::StringSetting>(child)) {
            out.push_back({Widget::Search, -1, -1, utf16(setting->label), setting->value, setting});
        } else if (component_of<UnityEngine::UI::HorizontalLayoutGroup>(child)) {
            for (auto* cell : child->children)
                if (auto* button = component_of<UnityEngine::UI::Button>(cell))
                    out.push_back({Widget::Button, row, -1, utf16(button->label), {}, button});
            // Counts the group even when it holds no button, so a row number is the group's
            // position.
            ++row;
        }
    }
    return out;
}

std::optional<Widget> Game::find(std::function<bool(Widget const&)> const& wanted) const {
    auto all = widgets();
    auto found = std::ranges::find_if(all, wanted);
    // Copies the match, because the list it was found in ends with this call.
    return found == all.end() ? std::nullopt : std::optional(*found);
}

std::u16string Game::area_text(int slot) const {
    auto area = find(
        [&](Widget const& widget) { return widget.kind == Widget::Text && widget.slot == slot; });
    return area ? area->text : std::u16string();
}

// The label must match exactly, and the first such button is clicked. The cast gives back the type
// that widgets() stored for this kind. False means that no such button is on the screen.
bool Game::press(std::u16string_view label) {
    auto button = find([&](Widget const& widget) {
        return widget.kind == Widget::Button && widget.text == label;
    });
    if (button) hostplatform::bsml::click(static_cast<UnityEngine::UI::Button*>(button->object));
    return button.has_value();
}

bool Game::type(std::u16string const& text) {
    auto field = find([](Widget const& widget) { return widget.kind == Widget::Search; });
    if (field)
        hostplatform::bsml::enter_text(static_cast<BSML::StringSetting*>(field->object), text);
    return field.has_value();
}

std::vector<std::u16string> Game::opened_urls() const { return hostplatform::game::opened_urls(); }

std::size_t Game::rescans() const { return hostplatform::songcore::refresh_calls().size(); }

std::size_t Game::finishes() const { return hostplatform::game::finish_calls().size(); }

std::string Game::play(Play const& level) {
    // The game's objects live as long as the game keeps them; here, until the process ends.
    auto* characteristic = new BeatmapCharacteristicSO();
    characteristic->serializedName = StringW("Standard");
    auto* modifiers = new GameplayModifiers();
    modifiers->fastNotes = level.modifier;
    auto* setup = new StandardLevelScenesTransitionSetupDataSO();
    setup->gameMode = StringW(level.party ? "Party" : "Solo");
    setup->gameplayModifiers = modifiers;
    setup->practiceSettings = level.practice ? new PracticeSettings() : nullptr;
    std::string hash = level.map.hash;
    // Changes only the copy used for the level id: with hash "ab12" the id becomes
    // "custom_level_AB12", while the map keeps its own spelling.
    if (level.upper_case_id)
        std::transform(hash.begin(), hash.end(), hash.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    setup->beatmapKey.beatmapCharacteristic = characteristic;
    // An unknown difficulty, -1, becomes 0, so the cast gets no negative value.
    setup->beatmapKey.difficulty =
        static_cast<BeatmapDifficulty>(std::max(0, difficulty_value(level.difficulty)));
    setup->beatmapKey.levelId = StringW("custom_level_" + hash);

    auto* results = new LevelCompletionResults();
    results->invalidated = false;
    results->levelEndStateType = level.failed ? LevelCompletionResults::LevelEndStateType::Failed
                                              : LevelCompletionResults::LevelEndStateType::Cleared;
    results->multipliedScore = level.score;
    results->modifiedScore = level.score;

    // Everything in setup and results must be filled in by now, as this call hands them to the
    // game.
    hostplatform::game::end_level(setup, results);

    // A map without a title is named by the first 8 characters of its hash. A failed practice run
    // may read "Title · Hard · 1000 · failed · practice".
    std::string text = (level.map.title.empty() ? level.map.hash.substr(0, 8) : level.map.title) +
                       " · " + level.difficulty + " · " + std::to_string(level.score);
    if (level.failed) text += " · failed";
    if (level.practice) text += " · practice";
    if (level.party) text += " · party mode";
    if (level.modifier) text += " · faster notes on";
    if (!level.failed && !level.practice && !level.party && !level.modifier)
        text += " · cleared, no modifiers";
    return text;
}

}  // namespace sim
