#pragma once
// Only one device of a synced library reprocesses it at a time: it takes a
// claim under its name, renews it while it works and releases it at the end.
// A library without a sync identity has no other device, so every claim this
// device asks for is its own and no other device's claim ever stands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::sync::oplog {

// Who holds a reprocess claim and since when (unix milliseconds).
struct ReprocessClaim {
  std::string device;
  std::int64_t started_ms = 0;
  friend bool operator==(const ReprocessClaim&, const ReprocessClaim&) = default;
};

// Takes the claim for this device under `name` at `now_ms`: the new claim
// record, none when nothing had to be recorded, or an error when another
// device's claim stands.
base::Result<std::optional<ReprocessClaim>> take_reprocess_claim(core::store::Store& store, std::string_view name,
                                                                 std::int64_t now_ms);

// The claim that wins now, while it hasn't expired; none otherwise.
base::Result<std::optional<ReprocessClaim>> active_reprocess_claim(core::store::Store& store);

// Renews this device's reprocess claim at `now_ms` (unix milliseconds):
// true while this device holds it, false when another device does.
base::Result<bool> renew_reprocess_claim(core::store::Store& store, std::int64_t now_ms);

// Releases this device's claim; whether one was released.
base::Result<bool> release_reprocess_claim(core::store::Store& store);

// Another device's claim that stands in the way of rescanning the songs now.
base::Result<std::optional<ReprocessClaim>> rescan_blocker(core::store::Store& store,
                                                           std::span<const std::int64_t> track_ids);

}  // namespace tolvar::sync::oplog
