#pragma once
// Reading identity columns, shared by the one-track reads and the bulk reads.

#include <optional>
#include <string_view>
#include <vector>

#include "core/store/store.h"

namespace tolvar::core::store {

// The sixteen identity columns of `tracks`, in the order of TrackIdentity.
inline constexpr std::string_view kIdentityColumns =
    "mb_recording_id, title, artist, album, album_artist, track_no, title_original, album_original, title_source, "
    "album_source, mb_release_id, mb_release_group_id, artist_original, album_artist_original, artist_source, "
    "mb_artist_id";

// Sixteen consecutive result columns from `first` on.
TrackIdentity read_identity(const sql::Statement& row, int first);

// Lays the track's field_override rows over an identity, as Store::track does.
void apply_field_overrides(TrackIdentity& id, const std::vector<FieldValue>& overrides);

// The user's own values of a track that has no identity, when they name both
// a title and an artist.
Result<std::optional<TrackIdentity>> identity_from_overrides(Store& store, std::int64_t track_id);

// A "track_no" override as a number: an optional sign and digits, in range.
std::optional<std::int64_t> parse_track_no(std::string_view text);

}  // namespace tolvar::core::store
