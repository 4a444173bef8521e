#pragma once
// Comparing the library's albums with MusicBrainz for the To Do checks: the
// albums to compare, the comparisons kept in `album_lookup`, which albums
// are due, and one comparison. Until the checks that judge a comparison are
// here, no album is due, so nothing is asked online.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::todo {

// An album of the library as the checks group it; the label names it in
// progress and messages.
struct LookupAlbum {
  std::string key;
  std::string label;
  std::string title;
  std::vector<std::int64_t> track_ids;
  friend bool operator==(const LookupAlbum&, const LookupAlbum&) = default;
};

// One stored comparison.
struct AlbumComparison {
  std::string album_key;
  std::string tracks;
  bool found = false;
  std::optional<std::string> best;
  std::string candidates;
};

// The albums of songs that are neither remote nor missing. None yet: the
// grouping belongs to the checks that read the comparisons.
base::Result<std::vector<LookupAlbum>> albums_for_lookup(core::store::Store& store);
// Every stored comparison; creates the table when absent.
base::Result<std::vector<AlbumComparison>> album_lookups(core::store::Store& store);
// The albums whose comparison is due, in list order. None yet.
std::vector<LookupAlbum> albums_due(core::store::Store& store, const std::vector<AlbumComparison>& stored,
                                    const std::vector<LookupAlbum>& albums);
// Compares one album and stores the result. Not available yet: an error.
base::Result<void> compare_album(core::store::Store& store, const services::HttpClient& client,
                                 const LookupAlbum& album, const std::atomic<bool>& stop);

}  // namespace tolvar::meta::todo
