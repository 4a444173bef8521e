#include "core/layout/star_names.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "core/store/identity.h"
#include "core/store/store.h"
#include "core/store/title_from_name.h"

namespace tolvar::core::layout {

namespace {

using store::TrackIdentity;

constexpr std::string_view kArtistKeys[] = {"ARTIST", "TPE1", "\u00A9ART"};
constexpr std::string_view kAlbumArtistKeys[] = {"ALBUMARTIST", "ALBUM ARTIST", "TPE2", "aART"};
constexpr std::string_view kAlbumKeys[] = {"ALBUM", "TALB", "\u00A9alb"};
constexpr std::string_view kTitleKeys[] = {"TITLE", "TIT2", "\u00A9nam"};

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

std::string star_title(const std::optional<TrackIdentity>& identity, std::span<const store::FieldValue> overrides,
                       std::span<const TagRow> tags, std::string_view path) {
  if (identity) return identity->title;
  for (const auto& [field, value] : overrides) {
    if (field == "title" && !base::trim_white_space(value).empty()) return value;
  }
  if (auto v = tag_value(tags, kTitleKeys)) return std::move(*v);
  if (auto guessed = store::title_from_filename(std::filesystem::path(path))) return std::move(*guessed);
  return base::path_text(std::filesystem::path(path).stem());
}

base::Result<StarName> star_name(store::Store& store, std::int64_t track_id) {
  StarName out;
  out.path = TRY(store.track_path(track_id));
  auto id = TRY(star_identity(store, track_id));
  auto labels = star_labels(id.identity, id.tags, out.path);
  std::vector<store::FieldValue> overrides;
  if (!id.identity) {
    // Unreadable overrides name the song as if it had none.
    if (auto read = store.field_overrides(track_id)) overrides = std::move(*read);
  }
  out.title = star_title(id.identity, overrides, id.tags, out.path);
  out.artist = std::move(labels.artist);
  out.artist_album = std::move(labels.artist_album);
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

std::optional<TrackIdentity> StarLabelSnapshot::identity(std::int64_t track_id,
                                                        const std::vector<store::FieldValue>& overrides) const {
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
  return identity;
}

namespace {
const std::vector<store::FieldValue> kNoOverrides;
const std::vector<TagRow> kNoTags;
}  // namespace

StarLabels StarLabelSnapshot::labels(std::int64_t track_id, std::string_view path) const {
  const auto ov = rows_.overrides.find(track_id);
  const auto& overrides = ov == rows_.overrides.end() ? kNoOverrides : ov->second;
  if (auto identity = this->identity(track_id, overrides)) return star_labels(identity, {}, path);
  const auto tags = rows_.file_tags.find(track_id);
  return star_labels(std::nullopt, tags == rows_.file_tags.end() ? kNoTags : tags->second, path);
}

base::Result<StarName> StarLabelSnapshot::name(std::int64_t track_id) const {
  const auto p = rows_.paths.find(track_id);
  if (p == rows_.paths.end()) return base::fail(fmt::format("no track {}", track_id));
  const auto ov = rows_.overrides.find(track_id);
  const auto& overrides = ov == rows_.overrides.end() ? kNoOverrides : ov->second;
  const auto identity = this->identity(track_id, overrides);
  const auto t = rows_.file_tags.find(track_id);
  const auto& tags = identity || t == rows_.file_tags.end() ? kNoTags : t->second;
  auto labels = star_labels(identity, tags, p->second);
  return StarName{star_title(identity, overrides, tags, p->second), std::move(labels.artist),
                  std::move(labels.artist_album), p->second};
}

std::unordered_map<std::int64_t, StarLabels> StarLabelSnapshot::all_labels() const {
  std::unordered_map<std::int64_t, StarLabels> out;
  out.reserve(rows_.paths.size());
  for (const auto& [id, path] : rows_.paths) out.emplace(id, labels(id, path));
  return out;
}

}  // namespace tolvar::core::layout
