// Album keys and what is kept per album: the satisfactory marks, the chosen
// covers and which of them this device has written into its files, and the
// cover files of album folders as last seen.

#include "core/store/albums.h"

#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "core/store/store.h"

namespace tolvar::core::store {

Result<std::optional<std::string>> Store::album_key(std::int64_t track_id) {
  if (auto merge = TRY(album_merge_of(track_id)); merge && merge->art_key) {
    return std::optional<std::string>(std::move(merge->art_key));
  }
  return plain_album_key(track_id);
}

Result<std::optional<std::string>> Store::plain_album_key(std::int64_t track_id) {
  auto key = TRY(db_.query_optional<std::optional<std::string>>(kPlainAlbumKeySql, track_id));
  if (!key) return std::optional<std::string>();
  return std::move(*key);
}

Result<std::unordered_set<std::string>> Store::album_ok_keys() {
  std::unordered_set<std::string> keys;
  auto st = TRY(db_.prepare_cached("SELECT album_key FROM album_ok"));
  while (TRY(st->step())) keys.insert(st->text(0));
  return keys;
}

Result<void> Store::mark_album_ok(std::string_view album_key) {
  TRY(db_.execute("INSERT OR REPLACE INTO album_ok (album_key, at) VALUES (?1, ?2)", album_key,
                  base::clock().unix_seconds()));
  return {};
}

Result<bool> Store::unmark_album_ok(std::string_view album_key) {
  return TRY(db_.execute("DELETE FROM album_ok WHERE album_key = ?1", album_key)) > 0;
}

Result<std::vector<ArtToApply>> Store::art_to_apply() {
  std::vector<ArtToApply> pending;
  {
    // A cover with no art_applied row at all is pending too.
    auto st = TRY(db_.prepare_cached(
        "SELECT a.album_key, a.url, a.sha256 FROM album_art a LEFT JOIN art_applied d ON d.album_key = a.album_key"
        " WHERE d.sha256 IS NOT a.sha256"));
    while (TRY(st->step())) pending.push_back(ArtToApply{st->text(0), st->text(1), st->text(2), {}});
  }
  if (pending.empty()) return pending;

  std::vector<std::pair<std::int64_t, std::string>> local;
  {
    auto st = TRY(db_.prepare_cached("SELECT id, path FROM tracks WHERE status != ?1 ORDER BY path"));
    TRY(st->bind_all("remote"));
    while (TRY(st->step())) local.emplace_back(st->int64(0), st->text(1));
  }
  // Each track's key once, whatever the number of covers.
  std::unordered_map<std::string, std::vector<std::pair<std::int64_t, std::string>>> by_key;
  for (auto& track : local) {
    if (auto key = TRY(album_key(track.first))) by_key[*key].push_back(std::move(track));
  }
  for (auto& art : pending) {
    if (auto it = by_key.find(art.album_key); it != by_key.end()) art.tracks = it->second;
  }
  return pending;
}

Result<void> Store::set_art_applied(std::string_view album_key, std::string_view sha256) {
  TRY(db_.execute("INSERT OR REPLACE INTO art_applied (album_key, sha256) VALUES (?1, ?2)", album_key, sha256));
  return {};
}

Result<std::optional<CoverSeen>> Store::cover_seen(std::string_view dir) {
  auto st = TRY(db_.prepare_cached("SELECT size, mtime, sha256 FROM cover_seen WHERE dir = ?1"));
  TRY(st->bind_all(dir));
  if (!TRY(st->step())) return std::optional<CoverSeen>();
  return std::optional<CoverSeen>(CoverSeen{st->int64(0), st->int64(1), st->text(2)});
}

Result<void> Store::set_cover_seen(std::string_view dir, std::int64_t size, std::int64_t mtime,
                                   std::string_view sha256) {
  TRY(db_.execute("INSERT OR REPLACE INTO cover_seen (dir, size, mtime, sha256) VALUES (?1, ?2, ?3, ?4)", dir, size,
                  mtime, sha256));
  return {};
}

}  // namespace tolvar::core::store
