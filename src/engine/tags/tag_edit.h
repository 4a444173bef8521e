#pragma once
// The edit record of a tag save: what the tag editor (or the Inbox's
// per-album editor) collected, applied by the save on a store thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/records.h"

namespace tolvar::engine::tags {

// One change of one field of one track; none clears the user's value. The
// seven editable fields are set as such; any other name is a stored field.
struct FieldSet {
  std::string field;
  std::int64_t track_id = 0;
  std::optional<std::string> value;
};

// A tag the user had hidden and wants shown again.
struct Unhide {
  std::string source;
  std::string kind;
  std::int64_t track_id = 0;
  std::string name;
};

struct TagEdit {
  // Applied to every track of `tracks`; a field left out is not touched.
  core::store::FieldEdit fields;
  std::vector<std::int64_t> tracks;
  // Fields whose user value is dropped on every track of `tracks`.
  std::vector<std::string> reverts;
  std::vector<std::pair<std::int64_t, core::store::FieldEdit>> per_track;
  std::vector<FieldSet> field_sets;
  std::vector<Unhide> unhide;
  // Write the changed tags into the music files too.
  bool write_files = false;
};

}  // namespace tolvar::engine::tags
