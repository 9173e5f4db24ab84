// What the simulator reads of the mod's data: the installed maps in the custom-levels folder
// and the values of the session file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What the simulator shows of an installed map folder "Quilora-<hash>".
struct InstalledMap {
    std::filesystem::path folder;
    std::string hash;  // from the folder name
    std::string title, artist;
    std::vector<std::string> difficulties;  // of the Standard characteristic, in file order
};
// Reads the installed maps of a custom-levels folder, sorted by folder name; folders without
// an Info.dat or with another name are skipped.
std::vector<InstalledMap> installed_maps(std::filesystem::path const& levels);
// Reads the values above from an Info.dat text; a text that is not JSON leaves them empty.
void read_info(std::string_view info, InstalledMap& map);

// The account linked in a session file as "TOKEN=NAME", or "" when none is.
std::string linked_account(std::filesystem::path const& session_file);

// The string value of a top-level member of a JSON object text; nothing when the text is not
// a JSON object, the member is absent or its value is not a string.
std::optional<std::string> json_string(std::string_view json, std::string_view key);

}  // namespace sim
