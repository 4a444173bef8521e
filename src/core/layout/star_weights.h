#pragma once
// How big and bright a star is drawn: played often and widely listened to
// weighs more, and the user's rating, when there is one, counts for three
// quarters.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

using PlayCounts = std::unordered_map<std::int64_t, std::uint32_t>;
using Listeners = std::unordered_map<std::int64_t, std::int64_t>;
using Ratings = std::unordered_map<std::int64_t, std::uint8_t>;

std::int64_t max_listeners(const Listeners& popularity);
std::vector<float> star_sizes(std::span<const std::int64_t> ids, const PlayCounts& plays, const Listeners& popularity);
std::vector<float> star_weights(std::span<const std::int64_t> ids, const PlayCounts& plays,
                                const Listeners& popularity, const Ratings& ratings);
// A rating in half stars as a share of the full ten.
float rating_share(std::optional<std::uint8_t> half_stars);

// Reads plays, popularity and ratings and weighs the songs.
base::Result<std::vector<float>> read_star_weights(store::Store& store, std::span<const std::int64_t> ids);

}  // namespace tolvar::core::layout
