// Extra player windows "player-{n}" that run the main page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/dispatcher.h"
#include "platform/managed_states.h"

namespace mv {

// The window a new player window is placed against: its outer position in physical pixels
// and its scale factor.
struct PlacementAnchor {
  std::int32_t x = 0, y = 0;
  double scale = 1;
};

// 48 logical pixels right of and below the anchor, in logical pixels; none (centred) without
// an anchor.
std::optional<std::pair<double, double>> player_window_position(
    const std::optional<PlacementAnchor>& anchor);

// The focused window, else `main`, with both position and scale readable; else none.
std::optional<PlacementAnchor> choose_placement_anchor(App& app);

// Takes the next number from the process-wide counter (1 first).
std::uint64_t next_player_window_number();

// Opens "player-{n}", leaving `path` (which must be a media file) for its page to take.
Status open_in_new_window(App& app, PendingWindowOpenPaths& pending,
                          const std::optional<std::string>& path);

void register_player_window_commands(CommandTable& table);

}  // namespace mv
