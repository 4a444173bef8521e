// Older libraries recorded a merge by overriding the album of every track of
// the merged album. The first open after album merges arrived turns those
// overrides into merge rows, once, after a copy of the database; the
// overrides themselves stay.

#include "core/store/merge_migration.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/merge.h"
#include "core/store/user_fields.h"

namespace tolvar::core::store {

namespace fs = std::filesystem;

namespace {

// One track whose album the user overrode.
struct OverrideEntry {
  std::string value;
  std::optional<std::string> album_artist;
  std::int64_t track_id = 0;
  std::int64_t edited_at = 0;
};

struct AlbumTrack {
  std::int64_t id = 0;
  std::optional<std::string> fingerprint;
};

struct PendingMerge {
  std::string from_key;
  std::string into_key;
  std::string title;
  std::optional<std::string> album_artist;
  std::vector<std::int64_t> track_ids;
  std::int64_t at = 0;
};

// Overrides grouped by the text key of the album the tracks are stored under.
Result<std::map<std::string, std::vector<OverrideEntry>>> source_groups(sql::Connection& db) {
  std::map<std::string, std::vector<OverrideEntry>> groups;
  auto st = TRY(db.prepare_cached(
      "SELECT f.track_id, t.album_artist, t.artist, t.album, f.value,"
      " (SELECT a.value FROM field_override a WHERE a.track_id = f.track_id AND a.field = 'album_artist'),"
      " COALESCE((SELECT MAX(e.at) FROM edits e WHERE e.track_id = f.track_id AND e.field = 'album'), 0)"
      " FROM field_override f JOIN tracks t ON t.id = f.track_id WHERE f.field = 'album' ORDER BY f.track_id"));
  while (TRY(st->step())) {
    const auto album = st->opt_text(3);
    if (!album || trim_white_space(*album).empty()) continue;
    groups[text_key(st->opt_text(1), st->opt_text(2), *album)].push_back(
        OverrideEntry{st->text(4), st->opt_text(5), st->int64(0), st->int64(6)});
  }
  return groups;
}

Result<std::unordered_map<std::string, std::vector<AlbumTrack>>> album_groups(sql::Connection& db) {
  std::unordered_map<std::string, std::vector<AlbumTrack>> groups;
  auto st = TRY(db.prepare_cached(
      "SELECT id, album_artist, artist, album, NULLIF(fingerprint, '') FROM tracks WHERE album IS NOT NULL"));
  while (TRY(st->step())) {
    groups[text_key(st->opt_text(1), st->opt_text(2), st->text(3))].push_back(AlbumTrack{st->int64(0), st->opt_text(4)});
  }
  return groups;
}

// Whether a group of overrides was a merge rather than ordinary edits: one
// name for the whole album, or for at least 90 % of it when three or more
// tracks were overridden. A second copy of an overridden song counts as
// overridden.
bool was_merge(const std::vector<OverrideEntry>& entries, const std::vector<AlbumTrack>& album) {
  std::set<std::pair<std::string, std::optional<std::string>>> pairs;
  std::unordered_set<std::int64_t> ids;
  for (const auto& e : entries) {
    pairs.emplace(e.value, e.album_artist);
    ids.insert(e.track_id);
  }
  if (pairs.size() != 1) return false;
  std::unordered_set<std::string> fingerprints;
  for (const auto& t : album) {
    if (ids.contains(t.id) && t.fingerprint) fingerprints.insert(*t.fingerprint);
  }
  const auto covered = static_cast<std::uint64_t>(std::ranges::count_if(album, [&](const AlbumTrack& t) {
    return ids.contains(t.id) || (t.fingerprint && fingerprints.contains(*t.fingerprint));
  }));
  const std::uint64_t size = album.size();
  return covered == size || (ids.size() >= 3 && covered * 10 >= size * 9);
}

Result<std::vector<PendingMerge>> pending_merges(Store& store) {
  auto& db = store.db();
  const auto sources = TRY(source_groups(db));
  const auto albums = TRY(album_groups(db));
  static const std::vector<AlbumTrack> kNoTracks;

  std::vector<PendingMerge> pending;
  for (const auto& [key, entries] : sources) {
    auto album = albums.find(key);
    if (!was_merge(entries, album == albums.end() ? kNoTracks : album->second)) continue;

    const OverrideEntry& first = entries.front();
    std::optional<std::string> album_artist, artist;
    {
      auto st = TRY(db.prepare_cached("SELECT album_artist, artist FROM tracks WHERE id = ?1"));
      TRY(st->bind_all(first.track_id));
      if (!TRY(st->step())) return base::fail(sql::QueryError::NoRows, std::string(sql::kNoRowsText));
      album_artist = st->opt_text(0);
      artist = st->opt_text(1);
    }
    const std::string into = text_key(first.album_artist ? first.album_artist : album_artist, artist, first.value);
    // Only the case or the spaces of the name changed: not a merge.
    if (into == key && !first.album_artist) continue;

    PendingMerge merge{key, into, first.value, first.album_artist, {}, 0};
    for (const auto& e : entries) {
      merge.track_ids.push_back(e.track_id);
      merge.at = std::max(merge.at, e.edited_at);
    }
    pending.push_back(std::move(merge));
  }
  return pending;
}

Result<std::uint64_t> write_merges(Store& store, const std::vector<PendingMerge>& pending) {
  auto& db = store.db();
  std::uint64_t written = 0;
  for (const auto& merge : pending) {
    auto art = TRY(store.merge_art_key(merge.into_key, merge.track_ids));
    if (!art) art = TRY(store.plain_album_key(merge.track_ids.front()));
    // Never over a merge the user made since a failed earlier run.
    written += static_cast<std::uint64_t>(TRY(db.execute(
        "INSERT OR IGNORE INTO album_merge (from_key, into_key, title, album_artist, art_key, at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        merge.from_key, merge.into_key, merge.title, merge.album_artist, art, merge.at)));
    if (!art) continue;
    std::vector<std::string> keys;
    for (auto id : merge.track_ids) {
      if (auto key = TRY(store.plain_album_key(id))) keys.push_back(std::move(*key));
    }
    std::ranges::sort(keys);
    keys.erase(std::ranges::unique(keys).begin(), keys.end());
    TRY(store.copy_album_rows(keys, *art));
  }
  return written;
}

}  // namespace

Result<std::uint64_t> migrate_merges(Store& store) {
  if (!TRY(table_exists(store, "album_merge_mig")) || !TRY(table_exists(store, "field_override"))) {
    return std::uint64_t{0};
  }
  auto& db = store.db();
  if (TRY(db.query_optional<std::int64_t>("SELECT 1 FROM album_merge_mig LIMIT 1"))) {
    TRY(refresh_flat(store));
    return std::uint64_t{0};
  }

  const auto pending = TRY(pending_merges(store));
  // A database without a file can't be copied, and needs no copy.
  if (!pending.empty()) TRY(store.backup_copy("pre-merge"));

  const auto written =
      TRY(sql::immediate_transaction(db, [&]() -> Result<std::uint64_t> { return write_merges(store, pending); }));
  TRY(db.execute("INSERT INTO album_merge_mig (done) VALUES (1)"));
  TRY(refresh_flat(store));
  return written;
}

Result<std::optional<fs::path>> Store::backup_copy(std::string_view label) {
  const auto file = db_.filename();
  if (!file) return std::optional<fs::path>();
  fs::path target(*file);
  target.replace_extension(fmt::format(".{}-{}.db", label, base::clock().unix_seconds()));
  std::error_code ec;
  // Made earlier in the same second: that copy serves.
  if (fs::exists(target, ec)) return std::optional<fs::path>(std::move(target));
  TRY(db_.execute("VACUUM INTO ?1", target.string()));
  return std::optional<fs::path>(std::move(target));
}

}  // namespace tolvar::core::store
