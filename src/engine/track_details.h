#pragma once
// The full picture of tracks that the tag editor asks for at once: identity,
// the track as shown, overrides, visible tags, gathered fields and the year.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::core::sql {
class Statement;
}
namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

struct TrackDetails {
  std::int64_t id = 0;
  // The identity columns of an identified track; none otherwise.
  std::optional<core::store::TrackIdentity> identity;
  // With the user's overrides and album merge applied.
  std::optional<core::store::TrackIdentity> track;
  std::vector<core::store::FieldValue> overrides;
  std::vector<core::store::TextTag> visible_tags;
  std::vector<core::store::TrackField> fields;
  // The first four characters of the chosen date row's value.
  std::optional<std::string> year;
  // The gathered fields with the user's year and own fields laid over them.
  std::vector<core::store::TrackField> year_override;
};

// The date row the year comes from: the first "date" or "originaldate" row,
// replaced by the first "originaldate" row when a "date" row came first.
// Its value's first four characters (not bytes), fewer when shorter.
std::optional<std::string> year_text(std::span<const core::store::TrackField> fields);

// Succeeds when the prepared statement, given `id` as its one parameter,
// yields a row: the store's no-rows error otherwise, and its
// invalid-parameter-count error for a statement without exactly one.
base::Result<void> track_row_exists(core::sql::Statement& statement, std::int64_t id);

// Walks a list of ids, giving one record per call.
class TrackDetailsCursor {
 public:
  explicit TrackDetailsCursor(std::span<const std::int64_t> ids) : ids_(ids) {}
  // The next id's record; none at the end of the list; the first failed read.
  base::Result<std::optional<TrackDetails>> next(core::store::Store& store);

 private:
  std::span<const std::int64_t> ids_;
  std::size_t at_ = 0;
};

base::Result<std::optional<TrackDetails>> next_track_details(TrackDetailsCursor& cursor, core::store::Store& store);

// Every id's record, in order; the first failure stands for the whole list.
base::Result<std::vector<TrackDetails>> collect_track_details(core::store::Store& store,
                                                             std::span<const std::int64_t> ids);

}  // namespace tolvar::engine
