#include "meta/pipeline/album_choice.h"

#include <charconv>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/clock.h"
#include "base/text.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "meta/services/musicbrainz.h"
#include "meta/services/musicbrainz_records.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string text_of(const json& o, const char* key) {
  const json* v = base::json_member(o, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// "2×CD + DVD": each format once, in order of first appearance, counted.
std::string formats_text(const std::vector<std::string>& formats) {
  std::vector<std::pair<std::string, int>> counted;
  for (const auto& f : formats) {
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == f; });
    if (it == counted.end()) {
      counted.emplace_back(f, 1);
    } else {
      ++it->second;
    }
  }
  std::string out;
  for (const auto& [name, n] : counted) {
    if (!out.empty()) out += " + ";
    out += n > 1 ? fmt::format("{}\xc3\x97{}", n, name) : name;
  }
  return out;
}

std::vector<album_choice::Track> tracklist_of(const json& release) {
  std::vector<album_choice::Track> out;
  std::int64_t m = 0;
  for (const json& medium : base::json_array_member(release, "media")) {
    ++m;
    const std::int64_t disc = base::json_int_member(medium, "position").value_or(m);
    std::int64_t t = 0;
    for (const json& track : base::json_array_member(medium, "tracks")) {
      ++t;
      album_choice::Track entry;
      entry.disc = disc;
      entry.position = base::json_int_member(track, "position").value_or(t);
      if (const json* rec = base::json_member(track, "recording")) entry.recording_id = text_of(*rec, "id");
      entry.title = text_of(track, "title");
      entry.length_ms = base::json_int_member(track, "length");
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace

namespace album_choice {

ordered_json release_json(const Release& r) {
  ordered_json o = ordered_json::object();
  o["id"] = r.id;
  o["title"] = r.title;
  o["artist"] = r.artist;
  o["date"] = r.date;
  o["tracks"] = r.tracks;
  o["kind"] = r.kind;
  o["group"] = r.group;
  o["detail"] = r.detail;
  o["barcode"] = r.barcode;
  o["catnos"] = r.catnos;
  o["labels"] = r.labels;
  o["country"] = r.country;
  o["formats"] = r.formats;
  o["discs"] = r.discs;
  return o;
}

ordered_json found_json(const Found& f) {
  ordered_json o = ordered_json::object();
  o["file_album"] = f.file_album;
  o["release"] = release_json(f.release);
  o["track_no"] = f.track_no ? ordered_json(*f.track_no) : ordered_json(nullptr);
  ordered_json candidates = ordered_json::array();
  for (const auto& c : f.candidates) candidates.push_back(release_json(c));
  o["candidates"] = std::move(candidates);
  return o;
}

}  // namespace album_choice

album_choice::Release album_choice_from_answer(const json& release) {
  album_choice::Release r;
  r.id = text_of(release, "id");
  r.title = text_of(release, "title");
  if (const json* credit = base::json_member(release, "artist-credit")) r.artist = services::credit_text(*credit);
  r.date = text_of(release, "date");
  std::int64_t media_tracks = 0;
  for (const json& medium : base::json_array_member(release, "media")) {
    if (auto n = base::json_int_member(medium, "track-count")) {
      media_tracks += *n;
    } else {
      media_tracks += static_cast<std::int64_t>(base::json_array_member(medium, "tracks").size());
    }
    const std::string format = text_of(medium, "format");
    if (!format.empty()) r.formats.push_back(format);
  }
  r.tracks = std::max(media_tracks, base::json_int_member(release, "track-count").value_or(0));
  if (const json* group = base::json_member(release, "release-group")) {
    for (const json& t : base::json_array_member(*group, "secondary-types")) {
      if (!t.is_string()) continue;
      if (!r.kind.empty()) r.kind += ", ";
      r.kind += t.get<std::string>();
    }
    r.group = text_of(*group, "id");
  }
  r.barcode = text_of(release, "barcode");
  for (const json& info : base::json_array_member(release, "label-info")) {
    const std::string catno = text_of(info, "catalog-number");
    if (!catno.empty()) r.catnos.push_back(catno);
    if (const json* label = base::json_member(info, "label")) {
      const std::string name = text_of(*label, "name");
      if (!name.empty()) r.labels.push_back(name);
    }
  }
  r.country = text_of(release, "country");
  r.discs = static_cast<std::int64_t>(base::json_array_member(release, "media").size());
  for (const std::string& part : {formats_text(r.formats), r.country, text_of(release, "disambiguation")}) {
    if (part.empty()) continue;
    if (!r.detail.empty()) r.detail += " \xc2\xb7 ";
    r.detail += part;
  }
  return r;
}

AlbumChoice parse_album_choice(std::string_view text) {
  if (text.size() >= 5 && text.starts_with("keep@")) {
    std::string_view rest = text.substr(5);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      negative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return std::monostate{};
    // Read with its sign so the most negative value fits too.
    const std::string digits = (negative ? "-" : "") + std::string(rest);
    std::int64_t size = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::monostate{};
    return KeepFileAlbum{size};
  }
  if (text.size() > 8 && text.starts_with("release:")) return UseRelease{std::string(text.substr(8))};
  return std::monostate{};
}

base::Result<AlbumChoice> album_choice_for_track(core::store::Store& store, std::int64_t track_id) {
  auto& db = store.db();
  const auto value = TRY(db.query_optional<std::string>(
      "SELECT value FROM field_override WHERE track_id = ?1 AND field = 'album_choice'", track_id));
  if (!value) return AlbumChoice{};
  AlbumChoice choice = parse_album_choice(*value);
  if (const auto* keep = std::get_if<KeepFileAlbum>(&choice)) {
    const auto size = TRY(db.query_optional<std::int64_t>("SELECT size FROM tracks WHERE id = ?1", track_id));
    if (!size || *size != keep->file_size) return AlbumChoice{};
  }
  return choice;
}

base::Result<void> store_album_found(core::store::Store& store, std::int64_t track_id, const album_choice::Found& found) {
  auto& db = store.db();
  TRY(db.execute_batch(core::store::kAlbumFoundSchema));
  TRY(db.execute("INSERT OR REPLACE INTO album_found (track_id, found, at) VALUES (?1, ?2, ?3)", track_id,
                 album_choice::found_json(found).dump(), base::clock().unix_seconds()));
  return {};
}

base::Result<void> clear_album_found(core::store::Store& store, std::int64_t track_id) {
  auto& db = store.db();
  TRY(db.execute_batch(core::store::kAlbumFoundSchema));
  TRY(db.execute("DELETE FROM album_found WHERE track_id = ?1", track_id));
  return {};
}

base::Result<std::vector<album_choice::Release>> search_release_choices(const services::HttpClient& client,
                                                                        std::string_view title,
                                                                        std::string_view artist) {
  const std::string_view trimmed = base::trim_white_space(artist);
  const json answer = TRY(services::search_release(
      client, title, trimmed.empty() ? std::nullopt : std::optional<std::string_view>(artist)));
  std::vector<album_choice::Release> out;
  for (const json& entry : base::json_array_member(answer, "releases")) {
    if (out.size() == 5) break;
    album_choice::Release release = album_choice_from_answer(entry);
    const json full = TRY(services::release_cached(client, release.id));
    release.tracklist = tracklist_of(full);
    out.push_back(std::move(release));
  }
  return out;
}

}  // namespace tolvar::meta::pipeline
