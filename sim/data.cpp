/*
 * Reads the simulator's values out of JSON text that may be damaged or incomplete. Parsing runs
 * without exceptions: bad text becomes a discarded value in which every lookup finds nothing, so
 * callers get empty results instead of errors. installed_maps loads each matching folder's file
 * and hands its text to read_info, while linked_account takes its two values through json_string,
 * which parses the text anew on each call.
 */
#include "data.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace sim {
namespace {

using Json = nlohmann::json;

std::string string_member(Json const& object, std::string_view key) {
    auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// The shared empty array lets a missing member be looped over like a present one. Otherwise the
// reference points into object, which must outlive its use.
Json const& array_member(Json const& object, std::string_view key) {
    static Json const none = Json::array();
    auto member = object.find(key);
    return member != object.end() && member->is_array() ? *member : none;
}

std::optional<std::string> read_file(std::filesystem::path const& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

// Title and artist are overwritten but difficulties are appended, so pass a fresh map.
void read_info(std::string_view info, InstalledMap& map) {
    Json root = Json::parse(info, nullptr, false);
    map.title = string_member(root, "_songName");
    map.artist = string_member(root, "_songAuthorName");
    for (auto const& set : array_member(root, "_difficultyBeatmapSets")) {
        if (string_member(set, "_beatmapCharacteristicName") != "Standard") continue;
        for (auto const& beatmap : array_member(set, "_difficultyBeatmaps"))
            if (auto name = string_member(beatmap, "_difficulty"); !name.empty())
                map.difficulties.push_back(name);
    }
}

std::vector<InstalledMap> installed_maps(std::filesystem::path const& levels) {
    std::vector<InstalledMap> out;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop.
    for (auto const& entry : std::filesystem::directory_iterator(levels, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("Quilora-") || !entry.is_directory(error)) continue;
        auto info = read_file(entry.path() / "Info.dat");
        if (!info) continue;
        InstalledMap map;
        map.folder = entry.path();
        // The prefix is 8 characters long: "Quilora-ab12" gives "ab12".
        map.hash = name.substr(8);
        read_info(*info, map);
        out.push_back(std::move(map));
    }
    // Directory iteration has no fixed order; sorting keeps the list stable between calls.
    std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) {
        return a.folder.filename() < b.folder.filename();
    });
    return out;
}

std::string linked_account(std::filesystem::path const& session_file) {
    auto session = read_file(session_file).value_or("");
    auto token = json_string(session, "accessToken");
    auto name = json_string(session, "username");
    // A token holding "=" is refused so that the first "=" of the result always ends the token;
    // the name may hold more.
    if (!token || token->empty() || token->find('=') != std::string::npos) return {};
    return *token + "=" + name.value_or("");
}

std::optional<std::string> json_string(std::string_view json, std::string_view key) {
    Json root = Json::parse(json, nullptr, false);
    auto member = root.find(key);
    if (member == root.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace sim
