#pragma once
// The Library screen's shelf: every song of the library grouped into albums,
// held in memory so the screen can page, sort and filter without queries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/store/store.h"
#include "engine/library/genres.h"

namespace tolvar::engine::library {

// The few fields of a song the shelf groups, orders and labels by; every one
// may be absent.
struct SongFields {
  // The user's override, else the merged album's title, else the file's.
  std::optional<std::string> album;
  std::optional<std::string> original_album;
  std::optional<std::string> album_artist;
  std::optional<std::int64_t> track_no;
  std::optional<double> duration_s;
  std::optional<std::int64_t> disc_no;
  std::optional<std::string> disc_subtitle;
  std::optional<std::int32_t> year;
  friend bool operator==(const SongFields&, const SongFields&) = default;
};

using SongFieldMap = std::unordered_map<std::int64_t, SongFields>;

// The song list a shelf is built over; albums name songs by index.
struct ShelfSongs {
  std::size_t count = 0;
  // Track ids by index; songs beyond its end have none.
  std::vector<std::int64_t> ids;
  // "{artist}/{album}" as the galaxy labels the song, or empty; `count` entries.
  std::vector<std::string> labels;
  std::optional<std::vector<std::string>> artists;
  std::optional<std::vector<std::string>> paths;
};

struct ShelfAlbum {
  // Song indices in album order; never empty.
  std::vector<std::uint64_t> tracks;
  std::string title;
  // The first song's original album title when it differs from `title`.
  std::string original_title;
  std::string artist;
  // Root first; empty without a genre.
  std::vector<std::string> genre_path;
  // Paths of the first three songs that have one.
  std::vector<std::string> cover_paths;
  // The top genre, first letter upper-cased.
  std::optional<std::string> genre;
  std::optional<std::filesystem::path> folder;
  std::optional<std::int32_t> year;
  bool few = false;
  bool checked = false;
  // Every song has a track number and no (disc, number) pair repeats.
  bool numbered = false;
};

// Store::open for the library screens' reads; a failure is logged as
// "library: can't open the store: …" and gives none.
std::optional<core::store::Store> open_library_store(const std::filesystem::path& db_path);

// The fields of those of `ids` that have a track row; never fails (a failed
// read leaves what the earlier reads gave).
SongFieldMap read_song_fields(core::store::Store& store, const std::vector<std::int64_t>& ids);

// Groups the songs into albums in the order their first songs come.
std::vector<ShelfAlbum> assemble_shelf(const SongFieldMap& fields, const SongGenres& genres, const ShelfSongs& songs,
                                       const std::vector<bool>& few, const std::unordered_set<std::int64_t>& checked,
                                       const std::optional<std::filesystem::path>& excluded);

// Reads the whole library into a shelf, songs in the galaxy's order. An
// error is the text to show ("This library needs a newer Tolvar." …).
base::Result<std::vector<ShelfAlbum>> load_shelf(const std::filesystem::path& db_path,
                                                 const std::unordered_set<std::int64_t>& few,
                                                 const std::unordered_set<std::int64_t>& checked,
                                                 const std::optional<std::filesystem::path>& excluded);

// The shelf over a song list the caller holds; never fails.
std::vector<ShelfAlbum> rebuild_shelf(const std::optional<std::filesystem::path>& db_path, const ShelfSongs& songs,
                                      const std::vector<bool>& few, const std::unordered_set<std::int64_t>& checked,
                                      const std::optional<std::filesystem::path>& excluded);

SongFieldMap shelf_song_fields(const std::filesystem::path& db_path, const std::vector<std::int64_t>& ids);

}  // namespace tolvar::engine::library
