// "Use this" picks of the few-sources list. A re-tag replaces every fetched
// tag, so a pick is kept aside with the recording it was made for and put
// back after each re-tag, until the song is identified as another recording.

#include "core/store/few_picks.h"

#include <charconv>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/folders/folder_state.h"
#include "core/store/sources.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// The user's own tags: never a fetched source.
constexpr std::string_view kYou = "You";

Result<void> refuse_own_tags(std::span<const PickTag> tags) {
  for (const auto& tag : tags) {
    if (tag.source == kYou) return base::fail(fmt::format("fetched tags can't be \"{}\"", kYou));
  }
  return {};
}

const std::string& finish_sql() {
  static const std::string sql =
      "UPDATE tracks SET source_count = " + std::string(kSourceCountQuery) + ", text_dirty = 1 WHERE id = ?1";
  return sql;
}

constexpr std::string_view kRecordingSql = "SELECT COALESCE(mb_recording_id, '') FROM tracks WHERE id = ?1";

}  // namespace

Result<void> Store::put_few_pick(std::int64_t track_id, std::span<const PickTag> tags,
                                 std::span<const PickField> fields) {
  // Refused before anything is kept: a stored pick of the user's own tags
  // would fail every later re-tag of the song.
  TRY(refuse_own_tags(tags));
  const auto recording = TRY(db_.query_one<std::string>(kRecordingSql, track_id));
  const std::int64_t now = base::clock().unix_seconds();
  TRY(sql::immediate_transaction(db_, [&]() -> Result<void> {
    for (const auto& t : tags) {
      TRY(db_.execute(
          "INSERT OR REPLACE INTO few_pick_tag (track_id, mb_recording_id, source, kind, level, name, weight, at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          track_id, recording, t.source, t.kind, t.level, t.name, t.weight, now));
    }
    for (const auto& f : fields) {
      TRY(db_.execute(
          "INSERT OR REPLACE INTO few_pick_field (track_id, mb_recording_id, source, level, field, value, at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          track_id, recording, f.source, f.level, f.field, f.value, now));
    }
    return {};
  }));
  // Kept first: should this fail, the next re-tag puts the pick in again.
  return apply_few_pick(track_id, tags, fields);
}

Result<void> Store::apply_few_pick(std::int64_t track_id, std::span<const PickTag> tags,
                                   std::span<const PickField> fields) {
  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    for (const auto& t : tags) {
      if (t.source == kYou) return base::fail(fmt::format("fetched tags can't be \"{}\"", kYou));
      TRY(db_.execute(
          "INSERT OR REPLACE INTO text_tag (track_id, source, kind, level, name, weight) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          track_id, t.source, t.kind, t.level, t.name, t.weight));
    }
    for (const auto& f : fields) {
      // A further value of a field is numbered after the ones it already has.
      TRY(db_.execute(
          "INSERT INTO track_field (track_id, source, level, field, value, ord)"
          " SELECT ?1, ?2, ?3, ?4, ?5, (SELECT COUNT(*) FROM track_field"
          "   WHERE track_id = ?1 AND source = ?2 AND level = ?3 AND field = ?4)"
          " WHERE NOT EXISTS (SELECT 1 FROM track_field"
          "   WHERE track_id = ?1 AND source = ?2 AND level = ?3 AND field = ?4 AND value = ?5)",
          track_id, f.source, f.level, f.field, f.value));
    }
    TRY(db_.execute(finish_sql(), track_id));
    return {};
  });
}

Result<std::int64_t> Store::few_pick(std::int64_t track_id) {
  // A pick made for another recording no longer fits the song.
  TRY(db_.execute("DELETE FROM few_pick_tag WHERE track_id = ?1 AND mb_recording_id <>"
                  " (SELECT COALESCE(mb_recording_id, '') FROM tracks WHERE id = ?1)",
                  track_id));
  TRY(db_.execute("DELETE FROM few_pick_field WHERE track_id = ?1 AND mb_recording_id <>"
                  " (SELECT COALESCE(mb_recording_id, '') FROM tracks WHERE id = ?1)",
                  track_id));

  std::vector<PickTag> tags;
  {
    auto st = TRY(db_.prepare_cached(
        "SELECT source, kind, level, name, weight FROM few_pick_tag WHERE track_id = ?1 ORDER BY at, rowid"));
    TRY(st->bind(1, track_id));
    while (TRY(st->step())) tags.push_back({st->text(0), st->text(1), st->text(2), st->text(3), st->real(4)});
  }
  std::vector<PickField> fields;
  {
    auto st = TRY(db_.prepare_cached(
        "SELECT source, level, field, value FROM few_pick_field WHERE track_id = ?1 ORDER BY at, rowid"));
    TRY(st->bind(1, track_id));
    while (TRY(st->step())) fields.push_back({st->text(0), st->text(1), st->text(2), st->text(3)});
  }
  const auto put_back = static_cast<std::int64_t>(tags.size() + fields.size());
  if (put_back > 0) TRY(apply_few_pick(track_id, tags, fields));
  return put_back;
}

Result<std::vector<std::string>> Store::fetched_tag_sources(std::span<const std::int64_t> track_ids) {
  std::set<std::string> sources;
  for (const auto id : track_ids) {
    auto st = TRY(db_.prepare_cached(
        "SELECT DISTINCT source FROM text_tag WHERE track_id = ?1 AND source <> 'You'"
        " AND kind NOT IN ('credit', 'title') AND level IN ('recording', 'release-group')"));
    TRY(st->bind(1, id));
    while (TRY(st->step())) sources.insert(st->text(0));
  }
  return std::vector<std::string>(sources.begin(), sources.end());
}

Result<std::vector<FewSourcesAlbum>> album_genre_sources(Store& store) {
  std::vector<FewSourcesAlbum> albums;
  if (folders::hands_off()) return albums;
  auto st = TRY(store.db().prepare_cached(
      "WITH sources AS ("
      "  SELECT t.album AS album, COUNT(DISTINCT g.source) AS total FROM tracks t JOIN text_tag g ON g.track_id = t.id"
      "  WHERE t.album IS NOT NULL AND g.source <> 'You' AND g.kind NOT IN ('credit', 'title')"
      "  AND g.level IN ('recording', 'release-group') GROUP BY t.album),"
      " own AS ("
      "  SELECT DISTINCT t.album AS album FROM tracks t JOIN text_tag g ON g.track_id = t.id"
      "  WHERE t.album IS NOT NULL AND g.source = 'You' AND g.kind <> 'title')"
      " SELECT t.album, COALESCE(t.album_artist, t.artist, ''), COALESCE(s.total, 0), group_concat(t.id)"
      " FROM tracks t LEFT JOIN sources s ON s.album = t.album"
      " WHERE t.mb_recording_id IS NOT NULL AND t.album IS NOT NULL AND t.album NOT IN (SELECT album FROM own)"
      " GROUP BY t.album HAVING COALESCE(s.total, 0) <= 1 ORDER BY COALESCE(s.total, 0), t.album"));
  while (TRY(st->step())) {
    FewSourcesAlbum album{st->text(0), st->text(1), st->int64(2), {}};
    const std::string ids = st->text(3);
    for (std::string_view rest = ids; !rest.empty();) {
      const auto comma = rest.find(',');
      const auto piece = rest.substr(0, comma);
      std::int64_t id = 0;
      if (std::from_chars(piece.data(), piece.data() + piece.size(), id).ec == std::errc()) {
        album.track_ids.push_back(id);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    albums.push_back(std::move(album));
  }
  return albums;
}

}  // namespace tolvar::core::store
