#include "meta/todo/file_names.h"

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "core/store/store.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::todo {

using core::store::TrackIdentity;

namespace {

bool blank(std::string_view s) { return base::trim_white_space(s).empty(); }
bool blank(const std::string& s) { return blank(std::string_view(s)); }
bool blank(const std::optional<std::string>& s) { return !s || blank(std::string_view(*s)); }

const std::string* file_value(const TagPairs& tags, std::string_view key) {
  for (const auto& [k, v] : tags) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::int64_t> track_number_of(std::string_view value) {
  const auto n = leading_number(value);
  if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

}  // namespace

void fill_from_file_tags(TrackIdentity& identity, const TagPairs& file_tags) {
  const bool both_blank = blank(identity.title) && blank(identity.artist);
  if (blank(identity.title)) {
    if (const auto* v = file_value(file_tags, "title")) identity.title = *v;
  }
  if (blank(identity.artist)) {
    if (const auto* v = file_value(file_tags, "artist")) identity.artist = *v;
  }
  if (!both_blank) return;
  if (blank(identity.album)) {
    if (const auto* v = file_value(file_tags, "album")) identity.album = *v;
  }
  if (blank(identity.album_artist)) {
    if (const auto* v = file_value(file_tags, "albumartist")) identity.album_artist = *v;
  }
  if (!identity.track_no) {
    if (const auto* v = file_value(file_tags, "tracknumber")) identity.track_no = track_number_of(*v);
  }
}

base::Result<std::optional<TrackIdentity>> todo_apply_fields(core::store::Store& store, std::int64_t track_id) {
  const auto overrides = TRY(store.field_overrides(track_id));
  const TagPairs file_tags = TRY(store.mutant_tags(track_id));
  bool any = false;
  auto pick = [&](std::string_view field, std::string_view file_key) -> std::optional<std::string> {
    for (const auto& o : overrides) {
      if (o.field == field && !blank(o.value)) {
        any = true;
        return o.value;
      }
    }
    if (const auto* v = file_value(file_tags, file_key)) {
      any = true;
      return *v;
    }
    return std::nullopt;
  };
  TrackIdentity names;
  names.title = pick("title", "title").value_or("");
  names.artist = pick("artist", "artist").value_or("");
  names.album = pick("album", "album");
  names.album_artist = pick("album_artist", "albumartist");
  if (const auto* v = file_value(file_tags, "tracknumber")) {
    any = true;
    names.track_no = track_number_of(*v);
  }
  if (!any) return std::nullopt;
  return names;
}

std::optional<std::string> find_track_total(TagPairs pairs) {
  for (auto& [k, v] : pairs) {
    const std::string key = base::ascii_lower(k);
    if (key == "tracktotal" || key == "totaltracks") return std::move(v);
  }
  return std::nullopt;
}

}  // namespace tolvar::meta::todo
