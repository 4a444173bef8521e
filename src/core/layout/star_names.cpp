#include "core/layout/star_names.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "core/store/identity.h"
#include "core/store/store.h"

namespace tolvar::core::layout {

namespace {

using store::TrackIdentity;

constexpr std::string_view kArtistKeys[] = {"ARTIST", "TPE1", "\u00A9ART"};
constexpr std::string_view kAlbumArtistKeys[] = {"ALBUMARTIST", "ALBUM ARTIST", "TPE2", "aART"};
constexpr std::string_view kAlbumKeys[] = {"ALBUM", "TALB", "\u00A9alb"};

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The names of the folder holding the file and of the one above it, nearest
// first; the root and other non-names don't count.
std::vector<std::string> folder_names(std::string_view path) {
  std::vector<std::string> names;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::vector<std::filesystem::path> parts(parent.begin(), parent.end());
  for (auto it = parts.rbegin(); it != parts.rend() && names.size() < 2; ++it) {
    const std::string& raw = it->native();
    if (raw.empty() || raw == "/") break;
    names.push_back(base::path_text(*it));
  }
  return names;
}

}  // namespace

std::optional<std::string> tag_value(std::span<const TagRow> rows, std::span<const std::string_view> keys) {
  for (const auto& [key, value, at] : rows) {
    bool wanted = false;
    for (auto k : keys) wanted = wanted || equal_ascii_case(key, k);
    if (!wanted || base::trim_white_space(value).empty()) continue;
    std::string_view v = value;
    v = v.substr(0, v.find('\0'));
    return std::string(base::trim_white_space(v));
  }
  return std::nullopt;
}

StarLabels star_labels(const std::optional<TrackIdentity>& identity, std::span<const TagRow> tags,
                       std::string_view path) {
  if (identity) {
    return {identity->artist, fmt::format("{}/{}", identity->artist, identity->album.value_or(""))};
  }
  StarLabels out;
  const auto artist = tag_value(tags, kArtistKeys);
  out.artist = artist.value_or("");
  const auto folders = folder_names(path);
  std::string name;
  if (auto v = tag_value(tags, kAlbumArtistKeys)) {
    name = std::move(*v);
  } else if (artist) {
    name = *artist;
  } else if (folders.size() >= 2) {
    name = folders[1];
  }
  std::string album;
  if (auto v = tag_value(tags, kAlbumKeys)) {
    album = std::move(*v);
  } else if (!folders.empty()) {
    album = folders[0];
  }
  out.artist_album = fmt::format("{}/{}", name, album);
  return out;
}

base::Result<StarIdentity> star_identity(store::Store& store, std::int64_t track_id) {
  StarIdentity out;
  out.identity = TRY(store.track(track_id));
  if (!out.identity) out.identity = TRY(store::identity_from_overrides(store, track_id));
  if (!out.identity) {
    // A song whose tags can't be read is named from its path alone.
    if (auto tags = store.mutant_tags_at(track_id)) out.tags = std::move(*tags);
  }
  return out;
}

base::Result<StarLabels> song_labels(store::Store& store, std::int64_t track_id, std::string_view path) {
  const auto id = TRY(star_identity(store, track_id));
  return star_labels(id.identity, id.tags, path);
}

base::Result<StarLabelSnapshot> StarLabelSnapshot::read(store::Store& store) {
  std::vector<std::string> keys(std::begin(kStarTagKeys), std::end(kStarTagKeys));
  return StarLabelSnapshot(TRY(store.galaxy_rows(keys)));
}

StarLabels StarLabelSnapshot::labels(std::int64_t track_id, std::string_view path) const {
  static const std::vector<store::FieldValue> kNoOverrides;
  const auto ov = rows_.overrides.find(track_id);
  const auto& overrides = ov == rows_.overrides.end() ? kNoOverrides : ov->second;

  std::optional<TrackIdentity> identity;
  if (auto it = rows_.identities.find(track_id); it != rows_.identities.end()) {
    // As Store::track shows it: the album merge, then the user's overrides.
    identity = it->second;
    if (auto m = rows_.merged.find(track_id); m != rows_.merged.end()) {
      identity->album = m->second.first;
      identity->album_source = "You";
      if (m->second.second) identity->album_artist = m->second.second;
    }
    store::apply_field_overrides(*identity, overrides);
  } else if (!overrides.empty()) {
    TrackIdentity own;
    store::apply_field_overrides(own, overrides);
    if (!base::trim_white_space(own.title).empty() && !base::trim_white_space(own.artist).empty()) {
      identity = std::move(own);
    }
  }
  if (identity) return star_labels(identity, {}, path);
  const auto tags = rows_.file_tags.find(track_id);
  if (tags == rows_.file_tags.end()) return star_labels(std::nullopt, {}, path);
  return star_labels(std::nullopt, tags->second, path);
}

std::unordered_map<std::int64_t, StarLabels> StarLabelSnapshot::all_labels() const {
  std::unordered_map<std::int64_t, StarLabels> out;
  out.reserve(rows_.paths.size());
  for (const auto& [id, path] : rows_.paths) out.emplace(id, labels(id, path));
  return out;
}

}  // namespace tolvar::core::layout
