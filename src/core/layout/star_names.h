#pragma once
// How the galaxy names a song: its artist and its "artist/album" line, from
// the song's identity when it has one, else from the file's own tags and the
// folders around the file. The Library shelf names albums the same way.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

// A file's own tag as the store keeps it: (key, value, at).
using TagRow = std::tuple<std::string, std::string, std::int64_t>;

// The thirteen own-tag keys that naming reads, in this order.
inline constexpr std::string_view kStarTagKeys[] = {
    "TITLE", "TIT2", "\u00A9nam", "ARTIST", "TPE1", "\u00A9ART", "ALBUMARTIST", "ALBUM ARTIST", "TPE2", "aART",
    "ALBUM", "TALB", "\u00A9alb"};

// The song's identity, or (when it has none) its own tag rows.
struct StarIdentity {
  std::optional<store::TrackIdentity> identity;
  std::vector<TagRow> tags;
};

struct StarLabels {
  std::string artist;
  // "{artist}/{album}".
  std::string artist_album;
  friend bool operator==(const StarLabels&, const StarLabels&) = default;
};

// The identity as shown (Store::track), else one made from the user's
// overrides; else the own tags (a failed tag read gives none). Store errors
// of the identity reads are returned.
base::Result<StarIdentity> star_identity(store::Store& store, std::int64_t track_id);

// The value of the first row whose key is one of `keys` (ASCII case ignored)
// and whose value isn't blank: cut at its first NUL, then trimmed. Later rows
// are not tried once one qualifies.
std::optional<std::string> tag_value(std::span<const TagRow> rows, std::span<const std::string_view> keys);

StarLabels star_labels(const std::optional<store::TrackIdentity>& identity, std::span<const TagRow> tags,
                       std::string_view path);

// The four texts of a star on the map.
struct StarName {
  std::string title;
  std::string artist;
  std::string artist_album;
  std::string path;
  friend bool operator==(const StarName&, const StarName&) = default;
};

// The title: the identity's; else the user's non-blank "title" override;
// else the file's title tag; else one guessed from the file name; else the
// file's stem.
std::string star_title(const std::optional<store::TrackIdentity>& identity,
                       std::span<const store::FieldValue> overrides, std::span<const TagRow> tags,
                       std::string_view path);

// One song's star name straight from the store.
base::Result<StarName> star_name(store::Store& store, std::int64_t track_id);

// star_labels of star_identity: one song, straight from the store.
base::Result<StarLabels> song_labels(store::Store& store, std::int64_t track_id, std::string_view path);

// The same labels for many songs from one snapshot (Store::galaxy_rows with
// kStarTagKeys), with no query per song.
class StarLabelSnapshot {
 public:
  static base::Result<StarLabelSnapshot> read(store::Store& store);

  // The labels song_labels would give for the track and path.
  StarLabels labels(std::int64_t track_id, std::string_view path) const;
  // The labels of every track, each at its stored path.
  std::unordered_map<std::int64_t, StarLabels> all_labels() const;
  // The star name star_name would give; "no track {}" for a track the
  // snapshot doesn't hold.
  base::Result<StarName> name(std::int64_t track_id) const;

 private:
  explicit StarLabelSnapshot(store::GalaxyRows rows) : rows_(std::move(rows)) {}
  // The identity as shown, or none (then the own tags name the song).
  std::optional<store::TrackIdentity> identity(std::int64_t track_id,
                                               const std::vector<store::FieldValue>& overrides) const;
  store::GalaxyRows rows_;
};

}  // namespace tolvar::core::layout
