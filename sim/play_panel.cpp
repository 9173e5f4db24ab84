/*
 * Keeps the choices for a simulated level end and turns Enter into a Play for the caller to run.
 * start sets the defaults, key re-reads the installed maps through follow before it acts, and draw
 * paints the list as last read. The selection is held as indices into the map list and the
 * difficulty list, so whenever a list is replaced they have to be brought back into range.
 */
#include "play_panel.hpp"

#include <algorithm>
#include <cwctype>

namespace sim {

bool PlayPanel::start(std::filesystem::path const& levels) {
    levels_ = levels;
    maps_ = installed_maps(levels);
    if (maps_.empty()) return false;
    // The map chosen last time stays selected if the list is still long enough, while the other
    // settings go back to their defaults.
    map_ = std::min(map_, static_cast<int>(maps_.size()) - 1);
    difficulty_ = 0;
    score_ = kSuggestedScore;
    score_typed_ = false;
    practice_ = party_ = failed_ = modifier_ = false;
    return true;
}

bool PlayPanel::follow() {
    auto maps = installed_maps(levels_);
    std::filesystem::path selected;
    // The folder identifies the map across the two lists, because its index can shift when another
    // map is added or removed.
    if (!maps_.empty()) selected = maps_[static_cast<std::size_t>(map_)].folder;
    maps_ = std::move(maps);
    if (maps_.empty()) {
        map_ = difficulty_ = 0;
        return false;
    }
    auto kept = std::find_if(maps_.begin(), maps_.end(),
                             [&](InstalledMap const& map) { return map.folder == selected; });
    if (kept != maps_.end()) {
        map_ = static_cast<int>(kept - maps_.begin());
    } else {
        map_ = std::min(map_, static_cast<int>(maps_.size()) - 1);
        difficulty_ = 0;
    }
    // The kept map may list fewer difficulties than before. difficulties() is never empty, so the
    // index stays at 0 or above.
    difficulty_ = std::min(difficulty_, static_cast<int>(difficulties().size()) - 1);
    return true;
}

std::vector<std::string> PlayPanel::difficulties() const {
    if (maps_.empty() || maps_[map_].difficulties.empty())
        return {std::begin(kDifficultyNames), std::end(kDifficultyNames)};
    return maps_[map_].difficulties;
}

void PlayPanel::type_digit(char digit) {
    if (!score_typed_) score_.clear();
    score_typed_ = true;
    // A lone 0 gives way to the next digit, so 0 then 5 reads 5. The limit of 9 digits keeps the
    // largest score, 999999999, within an int for the atoi in key.
    if (score_ == "0") score_.clear();
    if (score_.size() < 9) score_ += digit;
}

void PlayPanel::erase_digit() {
    // The suggested score goes as a whole: the first backspace empties it.
    if (!score_typed_) score_.clear();
    score_typed_ = true;
    if (!score_.empty()) score_.pop_back();
}

std::optional<Play> PlayPanel::key(wint_t code) {
    if (!follow()) return std::nullopt;
    int maps = static_cast<int>(maps_.size());
    int diffs = static_cast<int>(difficulties().size());
    if (is_enter(code))
        return Play{.map = maps_[map_],
                    .difficulty = difficulties()[static_cast<std::size_t>(difficulty_)],
                    .score = score_.empty() ? 0 : std::atoi(score_.c_str()),
                    .practice = practice_,
                    .party = party_,
                    .failed = failed_,
                    .modifier = modifier_};
    if (is_backspace(code)) {
        erase_digit();
    } else if (code == kFunctionKey + KEY_UP || code == kFunctionKey + KEY_DOWN) {
        // Adding maps - 1 steps back without a negative remainder: with 3 maps, up from 0 gives (0
        // + 2) % 3 = 2.
        map_ = (map_ + (code == kFunctionKey + KEY_UP ? maps - 1 : 1)) % maps;
        difficulty_ = 0;
    } else if (code == kFunctionKey + KEY_LEFT || code == kFunctionKey + KEY_RIGHT) {
        difficulty_ = (difficulty_ + (code == kFunctionKey + KEY_LEFT ? diffs - 1 : 1)) % diffs;
    } else if (code >= L'0' && code <= L'9') {
        type_digit(static_cast<char>(code));
    }
    for (auto [letter, flag] : {std::pair{L'r', &practice_}, std::pair{L'y', &party_},
                                std::pair{L'f', &failed_}, std::pair{L'm', &modifier_}})
        if (std::towlower(code) == static_cast<wint_t>(letter)) *flag = !*flag;
    return std::nullopt;
}

void PlayPanel::draw(int y, int x, int h, int width) const {
    PanelLines settings{width - 4, {}};
    settings.add("");
    std::string diffs = "Difficulty (←→):";
    auto names = difficulties();
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        diffs += i == difficulty_ ? " [" + names[i] + "]" : "  " + names[i] + " ";
    settings.add(diffs);
    settings.add(score_typed_ ? "Score (digits): " + score_ + "▏"
                              : "Score: " + score_ + "  (type digits to replace it)");
    auto flag = [](bool on) { return on ? std::string("[x] ") : std::string("[ ] "); };
    settings.add(flag(practice_) + "r practice   " + flag(party_) + "y party mode");
    settings.add(flag(failed_) + "f failed     " + flag(modifier_) + "m a modifier on");
    settings.add("");
    settings.add("Enter ends the level: the game calls Finish and the mod's hook decides.",
                 COLOR_PAIR(3));
    // The settings always show; on a short panel the map list shows a window around the
    // selected map, one line per map.
    int maps = static_cast<int>(maps_.size());
    int room = std::max(1, h - 2 - 1 - static_cast<int>(settings.lines.size()));
    int shown = std::min(maps, room);
    // Centres the window on the selection and stops it at both ends: 10 maps, 5 shown and index 8
    // selected give 8 - 2 = 6, held to 5, so 5 to 9 are listed.
    int first = std::clamp(map_ - shown / 2, 0, maps - shown);
    std::vector<std::pair<std::wstring, attr_t>> lines;
    lines.emplace_back(L"Map (↑↓, " + std::to_wstring(maps) + L" installed):", A_BOLD);
    for (int i = first; i < first + shown; ++i) {
        auto const& installed = maps_[static_cast<std::size_t>(i)];
        lines.emplace_back(
            widen((i == map_ ? "› " : "  ") + installed.title + " — " + installed.artist),
            i == map_ ? A_REVERSE : A_NORMAL);
    }
    lines.insert(lines.end(), settings.lines.begin(), settings.lines.end());
    draw_panel(y, x, h, width, L"Play a level", lines);
}

}  // namespace sim
