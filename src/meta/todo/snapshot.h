#pragma once
// The album snapshot: the tracks that live on this device grouped into
// albums, built on demand for one scope and thrown away after use.
//
// For now it groups by album folder (a CD1/Disc 2 folder counts as its
// parent) and fills the identity, disc and title fields; the To Do checks
// that need the rest will read it in once they are here.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

// Which tracks a snapshot covers.
struct ScopeFolder {
  std::string folder;  // under it, but not under its "Duplicates"
};
struct ScopeFolders {
  std::vector<std::string> folders;
};
struct ScopeTracks {
  std::vector<std::int64_t> ids;
};
struct ScopeAll {};
using SnapshotScope = std::variant<ScopeFolder, ScopeFolders, ScopeTracks, ScopeAll>;

struct SnapshotTrack {
  std::int64_t id = 0;
  std::string path;
  std::string status;
  std::optional<std::string> fingerprint;
  std::optional<std::int64_t> duplicate_of;
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
  std::optional<std::string> disc_subtitle;
  std::optional<std::string> recording_id;
  std::optional<std::string> release_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> year;
  std::optional<std::string> genre;
  std::vector<std::string> hand_set;
  std::optional<std::string> file_recording_id;
  std::optional<std::string> file_title;
  std::string item_key;
  std::string album_key;
};

struct SnapshotAlbum {
  std::string key;
  std::string title;
  std::string artist;
  std::vector<SnapshotTrack> tracks;
};

struct AlbumSnapshot {
  std::vector<SnapshotAlbum> albums;
  std::vector<std::string> folders;
  std::optional<std::string> folder;
};

// Tracks of every status but "remote" and "missing", in scope; albums in
// key order, tracks in path order.
base::Result<AlbumSnapshot> album_snapshot(core::store::Store& store, const SnapshotScope& scope);

}  // namespace tolvar::meta::todo
