// What the screen and the service client agree on across the bridge: the action names the
// screen sends, the text slots it reads and the service's page where a linking code is
// entered. The service client names the same values in service/Bridge.java (Bridge.dispatch,
// Bridge.text, Bridge.render); a change here is a change there.
#pragma once

#include <cstdint>

namespace quilora::protocol {

// Action names, sent with `action`.
inline constexpr char const* kOpen = "open";
inline constexpr char const* kSearch = "search";
inline constexpr char const* kRefresh = "refresh";
inline constexpr char const* kPrevious = "prev";
inline constexpr char const* kNext = "next";
inline constexpr char const* kDifficulty = "diff";
inline constexpr char const* kLeaderboard = "leader";
inline constexpr char const* kInstall = "install";
inline constexpr char const* kLink = "link";
inline constexpr char const* kLogout = "logout";
inline constexpr char const* kRemove = "remove";

// Text slots, read with `text`: the account and status text, the selected map, the
// leaderboard, and the confirmation address of a linking under way. The first three are shown
// in the screen's text areas of the same index.
inline constexpr std::uint32_t kSummarySlot = 0;
inline constexpr std::uint32_t kSelectedSlot = 1;
inline constexpr std::uint32_t kStandingsSlot = 2;
inline constexpr std::uint32_t kBrowserUrlSlot = 3;
// The folder names of the maps removed since it was last read, one a line; read once after
// `takeInstall` reports a change, and handed over once.
inline constexpr std::uint32_t kRemovedSlot = 4;
inline constexpr std::uint32_t kShownSlots = 3;

// The service's page where a linking code is entered, after the service origin; the account
// text ends its code line with the origin's host and this path.
inline constexpr char16_t kConnectPage[] = u"/connect/";

}  // namespace quilora::protocol
