#pragma once
// Failed online lookups wait in `lookup_retry` (one row per song) with a
// delay that grows from a quarter of an hour to a day; a failure never puts a
// song in an error state.

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

// Why a song waits: "identify", "no-acoustid-key", "musicbrainz-off", "tags".
namespace retry_reason {
inline constexpr std::string_view identify = "identify";
inline constexpr std::string_view no_acoustid_key = "no-acoustid-key";
inline constexpr std::string_view musicbrainz_off = "musicbrainz-off";
inline constexpr std::string_view tags = "tags";
}  // namespace retry_reason

// The delay after the failure that makes `tries` failures in all.
std::int64_t retry_delay_s(std::int64_t tries);

// Counts one more failure (across reasons) and sets the next try after the
// delay of the new count; the reason replaces the earlier one.
base::Result<void> schedule_lookup_retry(core::store::Store& store, std::int64_t track_id, std::string_view reason);
base::Result<void> clear_lookup_retry(core::store::Store& store, std::int64_t track_id);
// Songs whose next try lies after the current second; a missing table has
// none (and isn't created).
base::Result<std::unordered_set<std::int64_t>> retries_not_due(core::store::Store& store);

// The HTTP layer's status failure with status 404: a final "not found".
bool is_http_404(const base::Error& error);

}  // namespace tolvar::meta::pipeline
