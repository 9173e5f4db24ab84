// Stand-in song loader: the preferred custom-levels folder and the rescan requests.
#include "songcore/shared/SongCore.hpp"

#include "standin/events.hpp"

namespace {
std::filesystem::path preferred;
std::vector<bool> refreshes;
}  // namespace

namespace SongCore::API::Loading {
std::filesystem::path GetPreferredCustomLevelPath() { return preferred; }

std::shared_future<void> RefreshSongs(bool fullRefresh) {
    refreshes.push_back(fullRefresh);
    standin::events::record("RefreshSongs");
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}
}  // namespace SongCore::API::Loading

namespace standin::songcore {
void set_preferred_path(std::filesystem::path path) { preferred = std::move(path); }
std::vector<bool> refresh_calls() { return refreshes; }
void clear_refresh_calls() { refreshes.clear(); }
}  // namespace standin::songcore
