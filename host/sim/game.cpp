#include "game.hpp"

#include <algorithm>

#include "songcore/shared/SongCore.hpp"
#include "standin/bsml.hpp"
#include "standin/events.hpp"
#include "standin/game.hpp"
#include "standin/gamehost.hpp"
#include "standin/modloader.hpp"

using namespace GlobalNamespace;

namespace sim {
namespace {

// The position is the value: "Hard" gives 2, and play casts that number to BeatmapDifficulty, so
// the order has to follow that enum. A sixth name would also need the loop bound of 5 in
// difficulty_value raised.
constexpr char const* kDifficulties[] = {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"};

template <typename T>
T* component_of(UnityEngine::Transform* transform) {
    if (!transform || !transform->gameObject) return nullptr;
    // The first component that is a T, or derived from T, wins.
    for (auto* component : transform->gameObject->components)
        if (auto* found = dynamic_cast<T*>(component)) return found;
    return nullptr;
}

// The transforms under the screen's settings container, in creation order.
std::vector<UnityEngine::Transform*> screen_children() {
    auto entries = standin::bsml::menu_entries();
    // An empty list here leaves widgets() empty too, so press and type return false instead of
    // touching a null pointer.
    if (entries.empty() || !entries[0].viewController) return {};
    UnityEngine::Transform* root = entries[0].viewController->get_transform();
    if (!root || root->children.empty()) return {};
    return root->children.front()->children;
}

}  // namespace

int difficulty_value(std::string_view name) {
    for (int i = 0; i < 5; ++i)
        if (name == kDifficulties[i]) return i;
    return -1;
}

std::string Game::start(std::filesystem::path const& mod, std::filesystem::path const& files,
                        std::filesystem::path const& levels,
                        std::vector<std::string> const& jvm_options) {
    standin::events::set_echo(true);  // what the platform is asked to do, in the log
    // The paths and the JVM are set up before open_mod, because opening a shared library can
    // already run code in it through static initialisers.
    standin::modloader::set_files_dir(files);
    standin::songcore::set_preferred_path(levels);
    standin::gamehost::create_jvm(jvm_options);
    std::string error;
    void* handle = standin::modloader::open_mod(mod, &error);
    if (!handle) return "cannot open the mod library " + mod.string() + ": " + error;
    standin::modloader::late_load(handle);
    if (standin::bsml::menu_entries().empty()) return "the mod registered no screen";
    // Set only after both error returns, so a failed start leaves open_screen and close_screen
    // without effect.
    started_ = true;
    frame(1.0 / 72);
    return {};
}

void Game::frame(double dt) { standin::bsml::run_frame(dt); }

std::string Game::title() const {
    auto entries = standin::bsml::menu_entries();
    return entries.empty() ? std::string() : entries[0].title;
}

std::string Game::hover_hint() const {
    auto entries = standin::bsml::menu_entries();
    return entries.empty() ? std::string() : entries[0].hoverHint;
}

void Game::open_screen() {
    if (started_) standin::bsml::open_screen(0);
}

void Game::close_screen() {
    if (started_) standin::bsml::close_screen(0);
}

bool Game::screen_open() const {
    auto entries = standin::bsml::menu_entries();
    return !entries.empty() && entries[0].viewController &&
           entries[0].viewController->get_isActivated();
}

std::vector<Widget> Game::widgets() const {
    std::vector<Widget> out;
    int slot = 0, row = 0;
    for (auto* child : screen_children()) {
        if (auto* area = component_of<HMUI::CurvedTextMeshPro>(child)) {
            // An area whose object the engine counts as destroyed takes no slot number: with the
            // second of three gone, the third is reported as slot 1.
            if (!UnityEngine::Object::op_Implicit_bool(area)) continue;
            out.push_back({Widget::Text, -1, slot++, area->text, {}, area});
        } else if (auto* setting = component_of<BSML::StringSetting>(child)) {
            out.push_back({Widget::Search, -1, -1, utf16(setting->label), setting->value, setting});
        } else if (component_of<UnityEngine::UI::HorizontalLayoutGroup>(child)) {
            for (auto* cell : child->children)
                if (auto* button = component_of<UnityEngine::UI::Button>(cell))
                    out.push_back({Widget::Button, row, -1, utf16(button->label), {}, button});
            // Counts layout groups, not buttons, so a group without a button still uses up a row
            // number.
            ++row;
        }
    }
    return out;
}

std::u16string Game::area_text(int slot) const {
    for (auto const& w : widgets())
        if (w.kind == Widget::Text && w.slot == slot) return w.text;
    return {};
}

bool Game::press(std::u16string_view label) {
    for (auto const& w : widgets()) {
        if (w.kind == Widget::Button && w.text == label) {
            // object is a void pointer, so the cast must name the very type that widgets() stored
            // for this kind.
            standin::bsml::click(static_cast<UnityEngine::UI::Button*>(w.object));
            return true;
        }
    }
    return false;
}

bool Game::type(std::u16string const& text) {
    for (auto const& w : widgets()) {
        if (w.kind == Widget::Search) {
            standin::bsml::enter_text(static_cast<BSML::StringSetting*>(w.object), text);
            return true;
        }
    }
    return false;
}

std::vector<std::u16string> Game::opened_urls() const { return standin::game::opened_urls(); }

std::size_t Game::rescans() const { return standin::songcore::refresh_calls().size(); }

std::size_t Game::finishes() const { return standin::game::finish_calls().size(); }

// Runs one level end synchronously: the mod's reaction to end_level comes before the description
// is put together.
std::string Game::play(Play const& p) {
    // The game's objects live as long as the game keeps them; here, until the process ends.
    auto* characteristic = new BeatmapCharacteristicSO();
    characteristic->serializedName = StringW("Standard");
    auto* modifiers = new GameplayModifiers();
    modifiers->fastNotes = p.modifier;
    auto* setup = new StandardLevelScenesTransitionSetupDataSO();
    setup->gameMode = StringW(p.party ? "Party" : "Solo");
    setup->gameplayModifiers = modifiers;
    // A null pointer here is what marks a play as not being practice.
    setup->practiceSettings = p.practice ? new PracticeSettings() : nullptr;
    std::string hash = p.map.hash;
    // Level ids carry the hash in upper case: "ab12" becomes "custom_level_AB12". The lambda takes
    // unsigned char because toupper is undefined for negative values.
    std::transform(hash.begin(), hash.end(), hash.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    setup->beatmapKey.beatmapCharacteristic = characteristic;
    // An unknown name gives -1, which max turns into 0, Easy. The script's play step rejects such
    // names before it gets here.
    setup->beatmapKey.difficulty =
        static_cast<BeatmapDifficulty>(std::max(0, difficulty_value(p.difficulty)));
    setup->beatmapKey.levelId = StringW("custom_level_" + hash);

    auto* results = new LevelCompletionResults();
    results->invalidated = false;
    results->levelEndStateType = p.failed ? LevelCompletionResults::LevelEndStateType::Failed
                                          : LevelCompletionResults::LevelEndStateType::Cleared;
    results->multipliedScore = p.score;
    results->modifiedScore = p.score;

    standin::game::end_level(setup, results);

    // An untitled map is named by the first 8 characters of its hash. A plain cleared play of
    // "Song" on Hard with 1000 points reads "Song · Hard · 1000 · cleared, no modifiers".
    std::string text = (p.map.title.empty() ? p.map.hash.substr(0, 8) : p.map.title) + " · " +
                       p.difficulty + " · " + std::to_string(p.score);
    if (p.failed) text += " · failed";
    if (p.practice) text += " · practice";
    if (p.party) text += " · party mode";
    if (p.modifier) text += " · faster notes on";
    if (!p.failed && !p.practice && !p.party && !p.modifier) text += " · cleared, no modifiers";
    return text;
}

}  // namespace sim
