#pragma once
// The picture every screen shows for an album: its cover as found on disk,
// unless the user hid the album's front picture in the Inbox's artwork
// editor; then only a picture file in its folders may be shown, never one
// embedded in the music. Whether a front is hidden comes from a cache of the
// library's hidden fronts, rebuilt when older than 30 seconds, so showing a
// cover doesn't query the database each time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/clock.h"

namespace tolvar::engine::library {

enum class CoverOrigin : std::uint8_t {
  // A picture file beside the music.
  FileBeside,
  // A picture embedded in a music file.
  Embedded,
};

struct CoverImage {
  std::string bytes;
  CoverOrigin origin = CoverOrigin::FileBeside;
  // The picture file's path, or the music file's for an embedded picture.
  std::string path;
  friend bool operator==(const CoverImage&, const CoverImage&) = default;
};

// A path as compared with stored paths: "\" turned into "/", then lower-cased
// with full Unicode case rules.
std::string path_key(std::string_view path);

class HiddenFrontCache {
 public:
  // The library database to read, or none when no library is open.
  using LibrarySource = std::function<std::optional<std::filesystem::path>()>;

  static constexpr std::chrono::seconds kMaxAge{30};

  explicit HiddenFrontCache(LibrarySource source);

  // Whether the album of these files (or, with no files, of this folder)
  // has a hidden front. Rebuilds the cache first when it is stale; other
  // askers wait meanwhile.
  bool front_hidden(const std::optional<std::string>& folder, const std::vector<std::string>& files);

  // Empties the cache, so that the next question rebuilds it.
  void forget();

  // How many rebuilds read the songs (only those with a hidden album do).
  std::uint64_t song_reads() const;

 private:
  void rebuild(std::chrono::steady_clock::time_point now);

  LibrarySource source_;
  mutable std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> built_at_;
  std::unordered_set<std::string> hidden_paths_;
  std::unordered_set<std::string> hidden_folders_;
  std::uint64_t song_reads_ = 0;
};

// The process-wide cache over the engine's library while the store worker
// has it open (else nothing counts as hidden). Never destroyed:
// the cover workers may still ask while the process exits.
HiddenFrontCache& hidden_front_cache();

// The library database's path when the library's storage resolves and the
// file exists; none otherwise. Opens nothing.
std::optional<std::filesystem::path> open_request_store();

bool front_hidden(const std::optional<std::string>& folder, const std::vector<std::string>& files);
void forget_hidden_fronts();

// The album's picture: `load_album_cover`'s answer, or with a hidden front
// only a cover file from the folder and then each file's folder.
std::optional<CoverImage> album_cover_image(const std::optional<std::string>& folder,
                                            const std::vector<std::string>& files);
std::optional<CoverImage> album_cover_image(HiddenFrontCache& cache, const std::optional<std::string>& folder,
                                            const std::vector<std::string>& files);

}  // namespace tolvar::engine::library
