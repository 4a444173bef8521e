#include "meta/todo/snapshot.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/paths.h"
#include "core/store/paths.h"
#include "core/store/store.h"
#include "meta/todo/discs.h"

namespace tolvar::meta::todo {

namespace fs = std::filesystem;

namespace {

bool under(const std::string& path, const std::string& folder) {
  return (core::store::normalised_path(path) + "/").starts_with(core::store::folder_prefix(folder));
}

bool in_scope(const SnapshotScope& scope, std::int64_t id, const std::string& path) {
  if (auto* s = std::get_if<ScopeFolder>(&scope)) {
    return under(path, s->folder) && !under(path, base::path_text(fs::path(s->folder) / "Duplicates"));
  }
  if (auto* s = std::get_if<ScopeFolders>(&scope)) {
    return std::any_of(s->folders.begin(), s->folders.end(), [&](const auto& f) { return under(path, f); });
  }
  if (auto* s = std::get_if<ScopeTracks>(&scope)) return std::find(s->ids.begin(), s->ids.end(), id) != s->ids.end();
  return true;
}

// The album's folder: the file's own, or its parent for a disc folder such
// as "CD1" or "Disc 2".
std::string album_group_key(const std::string& path) {
  fs::path folder = fs::path(path).parent_path();
  if (folder_disc_number(path) && folder.has_parent_path() &&
      folder.parent_path() != folder) {
    folder = folder.parent_path();
  }
  return "alb:dir:" + core::store::normalised_path(base::path_text(folder));
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text->find_last_not_of(" \t\r\n");
  return text->substr(first, last - first + 1);
}

}  // namespace

base::Result<AlbumSnapshot> album_snapshot(core::store::Store& store, const SnapshotScope& scope) {
  AlbumSnapshot snapshot;
  if (auto* s = std::get_if<ScopeFolder>(&scope)) snapshot.folder = s->folder;
  if (auto* s = std::get_if<ScopeFolders>(&scope)) snapshot.folders = s->folders;
  auto discs = TRY(discs_of_all_songs(store));
  auto st = TRY(store.db().prepare_cached(
      "SELECT id, path, status, NULLIF(fingerprint, ''), duplicate_of, track_no, mb_recording_id, title, artist, "
      "album, album_artist FROM tracks WHERE status NOT IN ('remote', 'missing') ORDER BY id"));
  std::map<std::string, SnapshotAlbum> albums;  // byte order of the key
  while (TRY(st->step())) {
    SnapshotTrack t;
    t.id = st->int64(0);
    t.path = st->text(1);
    if (!in_scope(scope, t.id, t.path)) continue;
    t.status = st->text(2);
    t.fingerprint = st->opt_text(3);
    t.duplicate_of = st->opt_int64(4);
    t.track_no = st->opt_int64(5);
    t.recording_id = non_blank(st->opt_text(6));
    t.title = non_blank(st->opt_text(7));
    t.artist = non_blank(st->opt_text(8));
    t.album = non_blank(st->opt_text(9));
    t.album_artist = non_blank(st->opt_text(10));
    if (auto d = discs.find(t.id); d != discs.end() && d->second.known) {
      t.disc_no = d->second.number;
      t.disc_subtitle = d->second.subtitle;
    }
    const std::string key = album_group_key(t.path);
    SnapshotAlbum& album = albums[key];
    if (album.key.empty()) album.key = key;
    if (album.title.empty() && t.album) album.title = *t.album;
    album.tracks.push_back(std::move(t));
  }
  for (auto& [key, album] : albums) {
    if (album.title.empty()) album.title = "Unknown album";
    for (const auto& t : album.tracks) {
      if (t.album_artist) {
        album.artist = *t.album_artist;
        break;
      }
    }
    if (album.artist.empty()) {
      for (const auto& t : album.tracks) {
        if (t.artist) {
          album.artist = *t.artist;
          break;
        }
      }
    }
    std::sort(album.tracks.begin(), album.tracks.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    snapshot.albums.push_back(std::move(album));
  }
  return snapshot;
}

}  // namespace tolvar::meta::todo
