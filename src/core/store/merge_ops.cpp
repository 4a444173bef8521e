// Merging albums, taking them out of their merges and undoing a merge. Each
// writes album_merge and rebuilds album_merge_flat in one transaction, so a
// query never sees a merge half made.

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/store.h"
#include "core/store/user_fields.h"

namespace tolvar::core::store {

namespace {

constexpr std::string_view kNeedsName = "an album needs a name";
constexpr std::string_view kNoTracks = "no tracks";

// Per-album rows a merge carries over to the merged album's key, in the
// order they are copied.
constexpr std::array<std::string_view, 4> kAlbumKeyedTables = {"album_art", "art_applied", "album_rating", "album_ok"};

void sort_unique(std::vector<std::string>& keys) {
  std::ranges::sort(keys);
  keys.erase(std::ranges::unique(keys).begin(), keys.end());
}

Result<std::unordered_set<std::string>> text_keys_of(Store& store, std::span<const std::int64_t> track_ids) {
  std::unordered_set<std::string> keys;
  for (auto id : track_ids) {
    if (auto key = TRY(store.album_text_key(id))) keys.insert(std::move(*key));
  }
  return keys;
}

Result<std::uint64_t> delete_merges_from(sql::Connection& db, const std::unordered_set<std::string>& keys) {
  std::uint64_t deleted = 0;
  for (const auto& key : keys) {
    deleted += static_cast<std::uint64_t>(TRY(db.execute("DELETE FROM album_merge WHERE from_key = ?1", key)));
  }
  return deleted;
}

}  // namespace

Result<std::uint64_t> Store::merge_albums(std::span<const std::int64_t> track_ids, std::string_view title,
                                          std::optional<std::string_view> album_artist,
                                          std::optional<std::string_view> art_key) {
  const std::string name(trim_white_space(title));
  if (name.empty()) return base::fail(std::string(kNeedsName));
  std::optional<std::string> artist_given;
  if (album_artist) {
    if (auto trimmed = trim_white_space(*album_artist); !trimmed.empty()) artist_given.emplace(trimmed);
  }
  if (track_ids.empty()) return base::fail(std::string(kNoTracks));

  std::optional<std::string> first_album_artist, first_artist;
  {
    auto st = TRY(db_.prepare_cached("SELECT album_artist, artist FROM tracks WHERE id = ?1"));
    TRY(st->bind_all(track_ids.front()));
    if (TRY(st->step())) {
      first_album_artist = st->opt_text(0);
      first_artist = st->opt_text(1);
    }
  }
  const std::string target = text_key(artist_given ? artist_given : first_album_artist, first_artist, name);

  std::vector<std::string> album_keys, source_keys;
  for (auto id : track_ids) {
    if (auto key = TRY(album_key(id))) album_keys.push_back(std::move(*key));
    if (auto key = TRY(album_text_key(id))) source_keys.push_back(std::move(*key));
  }
  sort_unique(album_keys);
  sort_unique(source_keys);

  std::optional<std::string> art;
  if (art_key) {
    art.emplace(*art_key);
  } else if (auto found = TRY(merge_art_key(target, track_ids))) {
    art = std::move(found);
  } else if (!album_keys.empty()) {
    art = album_keys.front();
  }
  const std::int64_t now = base::clock().unix_seconds();

  return sql::immediate_transaction(db_, [&]() -> Result<std::uint64_t> {
    for (auto id : track_ids) TRY(revert_album_overrides(id, artist_given.has_value(), now));

    // The target is where the chain ends now: an older merge of its own
    // would carry every track on to another album, and would close a cycle
    // (which the flat table breaks by dropping the newest merge: this one).
    TRY(db_.execute("DELETE FROM album_merge WHERE from_key = ?1 AND into_key <> ?1", target));

    std::uint64_t written = 0;
    for (const auto& source : source_keys) {
      // Without a new album artist the album already named so needs no row;
      // with one it is a rename of that album.
      if (source == target && !artist_given) continue;
      // An identical row stays as it is, its time included.
      written += static_cast<std::uint64_t>(TRY(db_.execute(
          "INSERT INTO album_merge (from_key, into_key, title, album_artist, art_key, at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
          " ON CONFLICT (from_key) DO UPDATE SET into_key = excluded.into_key, title = excluded.title,"
          " album_artist = excluded.album_artist, art_key = excluded.art_key, at = excluded.at"
          " WHERE album_merge.into_key IS NOT excluded.into_key OR album_merge.title IS NOT excluded.title"
          " OR album_merge.album_artist IS NOT excluded.album_artist OR album_merge.art_key IS NOT excluded.art_key",
          source, target, name, artist_given, art, now)));
    }
    // Albums that were merged into one of these follow it into the target.
    for (const auto& source : source_keys) {
      TRY(db_.execute(
          "UPDATE album_merge SET into_key = ?2, title = ?3, album_artist = COALESCE(?4, album_artist),"
          " art_key = ?5, at = ?6 WHERE into_key = ?1 AND from_key != ?2",
          source, target, name, artist_given, art, now));
    }
    TRY(refresh_flat(*this));
    if (art) TRY(copy_album_rows(album_keys, *art));
    return written;
  });
}

Result<std::uint64_t> Store::unmerge_albums(std::span<const std::int64_t> track_ids) {
  const auto keys = TRY(text_keys_of(*this, track_ids));
  const std::int64_t now = base::clock().unix_seconds();
  return sql::immediate_transaction(db_, [&]() -> Result<std::uint64_t> {
    for (auto id : track_ids) TRY(revert_album_overrides(id, true, now));
    // Albums merged into these stay merged: only the tracks' own rows go.
    const auto deleted = TRY(delete_merges_from(db_, keys));
    TRY(refresh_flat(*this));
    return deleted;
  });
}

Result<std::uint64_t> Store::undo_merge(std::span<const std::int64_t> track_ids, std::span<const AlbumMerge> rows) {
  if (rows.empty()) return unmerge_albums(track_ids);
  const auto keys = TRY(text_keys_of(*this, track_ids));
  return sql::immediate_transaction(db_, [&]() -> Result<std::uint64_t> {
    const auto deleted = TRY(delete_merges_from(db_, keys));
    for (const auto& row : rows) {
      // Put back as a change made now, so other devices take it over their own.
      TRY(db_.execute(
          "INSERT OR REPLACE INTO album_merge (from_key, into_key, title, album_artist, art_key, at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          row.from_key, row.into_key, row.title, row.album_artist, row.art_key, base::clock().unix_seconds()));
    }
    TRY(refresh_flat(*this));
    return deleted;
  });
}

Result<std::optional<std::string>> Store::merge_art_key(std::string_view target_key,
                                                        std::span<const std::int64_t> track_ids) {
  const MergeMap map = TRY(load_merge_map());
  const std::unordered_set<std::int64_t> merging(track_ids.begin(), track_ids.end());
  std::optional<std::int64_t> found;
  {
    auto st = TRY(db_.prepare_cached("SELECT id, album_artist, artist, album FROM tracks WHERE album IS NOT NULL"
                                     " ORDER BY id"));
    while (TRY(st->step())) {
      const std::int64_t id = st->int64(0);
      if (merging.contains(id)) continue;
      const std::string key = text_key(st->opt_text(1), st->opt_text(2), st->text(3));
      const AlbumMerge* merged = resolve_merge(map, key);
      if ((merged ? merged->into_key : key) == target_key) {
        found = id;
        break;
      }
    }
  }
  if (!found) return std::optional<std::string>();
  return album_key(*found);
}

Result<void> Store::revert_album_overrides(std::int64_t track_id, bool with_album_artist, std::int64_t at) {
  struct Field {
    std::string_view name;
    std::string_view own_value_sql;
  };
  static constexpr Field kFields[] = {
      {"album", "SELECT CAST(album AS TEXT) FROM tracks WHERE id = ?1"},
      {"album_artist", "SELECT CAST(album_artist AS TEXT) FROM tracks WHERE id = ?1"},
  };
  for (const auto& field : std::span(kFields).first(with_album_artist ? 2 : 1)) {
    auto value = TRY(db_.query_optional<std::string>(
        "SELECT value FROM field_override WHERE track_id = ?1 AND field = ?2", track_id, field.name));
    if (!value) continue;
    TRY(db_.execute("DELETE FROM field_override WHERE track_id = ?1 AND field = ?2", track_id, field.name));
    auto own = TRY(db_.query_optional<std::optional<std::string>>(field.own_value_sql, track_id));
    TRY(append_edit(db_, track_id, fmt::format("revert:{}", field.name), value,
                    own ? std::move(*own) : std::nullopt, at));
  }
  return {};
}

Result<void> Store::copy_album_rows(std::span<const std::string> source_keys, std::string_view target_key) {
  for (const auto& source : source_keys) {
    if (source == target_key) continue;
    for (auto table : kAlbumKeyedTables) {
      if (!TRY(table_exists(*this, table))) continue;
      std::vector<std::string> columns;
      {
        auto st = TRY(db_.prepare_cached("SELECT name FROM pragma_table_info(?1)"));
        TRY(st->bind_all(table));
        while (TRY(st->step())) {
          if (auto name = st->text(0); name != "album_key") columns.push_back(std::move(name));
        }
      }
      const std::string list = fmt::format("{}", fmt::join(columns, ", "));
      // The table names are our own; the columns come from the schema.
      TRY(db_.execute(fmt::format("INSERT OR IGNORE INTO {0} (album_key, {1}) SELECT ?1, {1} FROM {0}"
                                  " WHERE album_key = ?2",
                                  table, list),
                      target_key, source));
    }
  }
  return {};
}

}  // namespace tolvar::core::store
