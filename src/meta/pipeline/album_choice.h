#pragma once
// A song whose file names one album while the catalogue places it on another
// release is never moved silently: the file's album stays until the user
// chooses, and what the catalogue found is kept aside (`album_found`). The
// standing choice is the field override "album_choice".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::pipeline {

namespace album_choice {

struct Track {
  std::int64_t disc = 0;
  std::int64_t position = 0;
  std::string recording_id;
  std::string title;
  std::optional<std::int64_t> length_ms;
  friend bool operator==(const Track&, const Track&) = default;
};

// A compact summary of one MusicBrainz release.
struct Release {
  std::string id;
  std::string title;
  std::string artist;
  std::string date;
  std::int64_t tracks = 0;
  std::string kind;
  std::string group;
  std::string detail;
  std::string barcode;
  std::vector<std::string> catnos;
  std::vector<std::string> labels;
  std::string country;
  std::vector<std::string> formats;
  std::int64_t discs = 0;
  // Held in memory only; never part of the JSON.
  std::vector<Track> tracklist;
  friend bool operator==(const Release&, const Release&) = default;
};

struct Found {
  std::string file_album;
  Release release;
  std::optional<std::int64_t> track_no;
  std::vector<Release> candidates;
};

// The 14 keys in their order.
nlohmann::ordered_json release_json(const Release& release);
nlohmann::ordered_json found_json(const Found& found);

}  // namespace album_choice

// Keep the file's album while the file has this size.
struct KeepFileAlbum {
  std::int64_t file_size = 0;
  friend bool operator==(const KeepFileAlbum&, const KeepFileAlbum&) = default;
};
struct UseRelease {
  std::string release_id;
  friend bool operator==(const UseRelease&, const UseRelease&) = default;
};
using AlbumChoice = std::variant<std::monostate, KeepFileAlbum, UseRelease>;

album_choice::Release album_choice_from_answer(const nlohmann::json& release);
// "keep@{size}" or "release:{id}"; anything else is no choice.
AlbumChoice parse_album_choice(std::string_view text);
// The standing choice; a keep choice lapses once the file's size changed.
base::Result<AlbumChoice> album_choice_for_track(core::store::Store& store, std::int64_t track_id);
base::Result<void> store_album_found(core::store::Store& store, std::int64_t track_id, const album_choice::Found& found);
base::Result<void> clear_album_found(core::store::Store& store, std::int64_t track_id);
// Up to five releases of a release search, each with its tracklist.
base::Result<std::vector<album_choice::Release>> search_release_choices(const services::HttpClient& client,
                                                                        std::string_view title,
                                                                        std::string_view artist);

}  // namespace tolvar::meta::pipeline
