// Stand-in for the song loader's public API.
#pragma once

#include <filesystem>
#include <future>
#include <vector>

#include "standin/runtime.hpp"

namespace SongCore::API::Loading {

STANDIN_EXPORT std::filesystem::path GetPreferredCustomLevelPath();
STANDIN_EXPORT std::shared_future<void> RefreshSongs(bool fullRefresh = false);

}  // namespace SongCore::API::Loading

namespace standin::songcore {
STANDIN_EXPORT void set_preferred_path(std::filesystem::path path);
// The arguments of every RefreshSongs call, in order.
STANDIN_EXPORT std::vector<bool> refresh_calls();
STANDIN_EXPORT void clear_refresh_calls();
}  // namespace standin::songcore
