#pragma once
// The user's values beside the fetched ones: what manual edits and stored
// fields share, and the overlay of the user's fields on the fetched list.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "core/store/records.h"

namespace tolvar::core::sql {
class Connection;
}

namespace tolvar::core::store {

// The fields an edit can set, in the order an edit applies them.
inline constexpr std::array<std::string_view, 7> kEditableFields = {
    "title", "artist", "album", "album_artist", "track_no", "title_original", "year",
};
bool is_editable_field(std::string_view name);

using base::trim_white_space;

// Appends one row to the provenance of manual changes.
base::Result<void> append_edit(sql::Connection& db, std::int64_t track_id, std::string_view field,
                               const std::optional<std::string>& old_value,
                               const std::optional<std::string>& new_value, std::int64_t at);

// `fields` with the user's year in place of every fetched date and each
// stored field in place of the fetched entries of its name.
std::vector<TrackField> apply_user_fields(std::vector<TrackField> fields, const std::optional<std::string>& year,
                                          std::span<const StoredField> stored);

}  // namespace tolvar::core::store
