// Stand-in song loader: the preferred custom-levels folder and the rescan requests.
#include "songcore/shared/SongCore.hpp"

#include "hostplatform/events.hpp"

namespace {
std::filesystem::path preferred;
std::vector<bool> refreshes;
std::vector<std::filesystem::path> deletions;
}  // namespace

namespace SongCore::API::Loading {
std::filesystem::path GetPreferredCustomLevelPath() { return preferred; }

std::shared_future<void> RefreshSongs(bool fullRefresh) {
    refreshes.push_back(fullRefresh);
    hostplatform::events::record("RefreshSongs");
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}
// As documented: the level's folder is deleted (whatever is left of it) and the level leaves
// the lists (here: the record of deletions).
std::future<void> DeleteSong(std::filesystem::path const& levelPath) {
    deletions.push_back(levelPath);
    hostplatform::events::record("DeleteSong");
    std::error_code ignored;
    std::filesystem::remove_all(levelPath, ignored);
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}
}  // namespace SongCore::API::Loading

namespace hostplatform::songcore {
void set_preferred_path(std::filesystem::path path) { preferred = std::move(path); }
std::vector<bool> refresh_calls() { return refreshes; }
void clear_refresh_calls() { refreshes.clear(); }
std::vector<std::filesystem::path> delete_calls() { return deletions; }
void clear_delete_calls() { deletions.clear(); }
}  // namespace hostplatform::songcore
