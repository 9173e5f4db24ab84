// Stand-in for the song loader's public API.
#pragma once

#include <filesystem>
#include <future>
#include <vector>

#include "hostplatform/runtime.hpp"

namespace SongCore::API::Loading {

STANDIN_EXPORT std::filesystem::path GetPreferredCustomLevelPath();
STANDIN_EXPORT std::shared_future<void> RefreshSongs(bool fullRefresh = false);
// Deletes the level's folder at `levelPath` and drops the level from the loader's lists.
STANDIN_EXPORT std::future<void> DeleteSong(std::filesystem::path const& levelPath);

}  // namespace SongCore::API::Loading

namespace hostplatform::songcore {
STANDIN_EXPORT void set_preferred_path(std::filesystem::path path);
// The arguments of every RefreshSongs call, in order.
STANDIN_EXPORT std::vector<bool> refresh_calls();
STANDIN_EXPORT void clear_refresh_calls();
// The paths of every DeleteSong call, in order.
STANDIN_EXPORT std::vector<std::filesystem::path> delete_calls();
STANDIN_EXPORT void clear_delete_calls();
}  // namespace hostplatform::songcore
