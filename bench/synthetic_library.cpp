#include "synthetic_library.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/store/merge.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"

namespace tolvar::bench {

TempLibrary::TempLibrary(const std::string& name, std::size_t count)
    : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
  std::filesystem::remove_all(dir);
  files = make_synthetic_library(dir / "Music", count);
  core::folders::set_protected_folders({});
}

TempLibrary::~TempLibrary() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TempStore::TempStore(const std::string& name,
                     const std::function<base::Result<void>(core::store::Store&)>& fill)
    : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto opened = core::store::Store::open(dir / "library.db");
  if (!opened) {
    error = opened.error().chain();
    return;
  }
  db = std::make_unique<core::store::Store>(std::move(*opened));
  auto filled = core::sql::immediate_transaction(db->db(), [&] { return fill(*db); });
  if (!filled) error = filled.error().chain();
}

TempStore::~TempStore() {
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::size_t make_synthetic_library(const std::filesystem::path& root, std::size_t files) {
  constexpr std::array<const char*, 4> kExtensions = {"flac", "mp3", "m4a", "ogg"};
  constexpr std::size_t kSongsPerAlbum = 12, kAlbumsPerArtist = 5;
  std::size_t written = 0;
  for (std::size_t i = 0; written < files; ++i) {
    const std::size_t album = i / kSongsPerAlbum, artist = album / kAlbumsPerArtist;
    const auto folder = root / fmt::format("Artist {:04}", artist) / fmt::format("Album {:05}", album);
    if (i % kSongsPerAlbum == 0) std::filesystem::create_directories(folder);
    const auto name = fmt::format("{:02} Song {}.{}", i % kSongsPerAlbum + 1, i, kExtensions[i % kExtensions.size()]);
    std::ofstream(folder / name, std::ios::binary) << fmt::format("not really audio {}\n", i);
    if (i % kSongsPerAlbum == 0) std::ofstream(folder / "cover.jpg") << "jpeg";
    ++written;
  }
  return written;
}

base::Result<void> fill_synthetic_library_db(core::store::Store& store, std::size_t tracks) {
  constexpr std::size_t kSongsPerAlbum = 10, kAlbumsPerArtist = 5, kVectorFloats = 768;
  constexpr std::array<const char*, 12> kFetchedGenres = {"rock",  "pop",      "dubstep", "jazz",   "funk",
                                                          "folk",  "techno",   "hip hop", "blues",  "metal",
                                                          "march", "shoegaze"};
  constexpr std::array<const char*, 6> kDiscogsGenres = {"Rock", "Electronic", "Funk / Soul", "Jazz",
                                                         "Folk, World, & Country", "Brass & Military"};
  const std::vector<float> vec(kVectorFloats, 0.25f);
  const core::sql::Blob vec_blob{reinterpret_cast<const std::uint8_t*>(vec.data()), vec.size() * sizeof(float)};
  auto& db = store.db();
  return core::sql::immediate_transaction(db, [&]() -> base::Result<void> {
    for (std::size_t i = 0; i < tracks; ++i) {
      const std::size_t album = i / kSongsPerAlbum, artist = album / kAlbumsPerArtist, no = i % kSongsPerAlbum + 1;
      const std::string artist_name = fmt::format("Artist {:04}", artist);
      const std::string album_name = fmt::format("Album {:05}", album);
      const bool identified = album % 2 == 0;
      const bool two_discs = album % 7 == 0;
      TRY(db.execute(
          "INSERT INTO tracks (path, size, mtime, status, duration_s, mb_recording_id, title, artist, album,"
          " album_artist, track_no) VALUES (?1, 1000, 1, 'tagged', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          fmt::format("/music/{}/{}/{:02} Song {}.flac", artist_name, album_name, no, i), 180.0 + no,
          identified ? std::optional(fmt::format("rec-{}", i)) : std::nullopt, fmt::format("Song {}", i),
          artist_name, identified ? std::optional(album_name) : std::nullopt,
          identified && album % 3 == 0 ? std::optional(artist_name) : std::nullopt,
          identified ? std::optional<std::int64_t>(two_discs ? (no - 1) % 5 + 1 : no) : std::nullopt));
      const std::int64_t id = db.last_insert_rowid();
      if (!identified) {
        TRY(db.execute("INSERT INTO mutant_tag VALUES (?1, 'ARTIST', ?2, 1), (?1, 'ALBUM', ?3, 1), (?1, 'TITLE', ?4, 1),"
                       " (?1, 'TRACKNUMBER', ?5, 1)",
                       id, artist_name, album_name, fmt::format("Song {}", i), std::to_string(no)));
        if (album % 3 == 1) TRY(db.execute("INSERT INTO mutant_tag VALUES (?1, 'ALBUMARTIST', ?2, 1)", id, artist_name));
        if (album % 5 == 1) {
          TRY(db.execute("INSERT INTO mutant_tag VALUES (?1, 'DISCNUMBER', ?2, 1)", id,
                         fmt::format("{}/2", no <= 5 ? 1 : 2)));
        }
      }
      if (two_discs) {
        TRY(db.execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES"
                       " (?1, 'MusicBrainz', 'release', 'discnumber', ?2)",
                       id, std::to_string(no <= 5 ? 1 : 2)));
      }
      TRY(db.execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES"
                     " (?1, 'MusicBrainz', 'release', 'date', ?2)",
                     id, fmt::format("{}-03-01", 1960 + album % 60)));
      if (album % 3 == 0) {
        TRY(db.execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES"
                       " (?1, 'MusicBrainz', 'release-group', 'originaldate', ?2)",
                       id, std::to_string(1950 + album % 60)));
      }
      TRY(db.execute("INSERT INTO text_tag VALUES (?1, 'MusicBrainz', 'genre', 'release-group', ?2, ?3),"
                     " (?1, 'Discogs', 'genre', 'release-group', ?4, 5), (?1, 'Last.fm', 'tag', 'recording', 'seen live', 50)",
                     id, kFetchedGenres[album % kFetchedGenres.size()], 1.0 + static_cast<double>(no % 3),
                     kDiscogsGenres[album % kDiscogsGenres.size()]));
      if (album % 20 == 0) {
        TRY(db.execute("INSERT INTO text_tag VALUES (?1, 'You', 'genre', 'recording', 'shoegaze', 1)", id));
      }
      if (i % 100 == 0) TRY(db.execute("INSERT INTO field_override VALUES (?1, 'album', 'Renamed by hand')", id));
      if (i % 200 == 1) TRY(db.execute("INSERT INTO field_override VALUES (?1, 'track_no', '99')", id));
      if (i % 2 == 0) {
        TRY(db.execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES"
                       " (?1, 'mert-v1-95m@12af15f/int8-pc', 'v1', ?2)",
                       id, vec_blob));
      }
    }
    // One identified album in fifty merged into its neighbour.
    for (std::size_t album = 0; album + 2 < tracks / kSongsPerAlbum; album += 50) {
      const std::string artist_name = fmt::format("Artist {:04}", album / kAlbumsPerArtist);
      const auto key = [&](std::size_t a) {
        return core::store::text_key(a % 3 == 0 ? std::optional(artist_name) : std::nullopt, artist_name,
                                     fmt::format("Album {:05}", a));
      };
      TRY(db.execute("INSERT INTO album_merge VALUES (?1, ?2, ?3, NULL, NULL, 1)", key(album), key(album + 2),
                     fmt::format("Album {:05}", album + 2)));
    }
    return core::store::refresh_flat(store);
  });
}

}  // namespace tolvar::bench
