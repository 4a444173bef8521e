#pragma once
// The cover an album already has on this device: a picture file in its
// folder, else a picture embedded in one of its music files. Nothing here
// goes online or writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvar::meta::covers {

// Picture files and embedded pictures bigger than this are passed over.
inline constexpr std::uintmax_t kMaxCoverFileBytes = 64u << 20;

struct AlbumCover {
  // The picture as found, not normalised.
  std::string bytes;
  // The picture file's path, or the music file's the picture came from.
  std::string from;
  // 0 a picture file in the folder, 1 embedded in a music file, 2 none.
  std::uint8_t kind = 2;

  friend bool operator==(const AlbumCover&, const AlbumCover&) = default;
};

inline constexpr std::uint8_t kCoverFromFolder = 0;
inline constexpr std::uint8_t kCoverEmbedded = 1;
inline constexpr std::uint8_t kCoverNone = 2;

// The folder's best picture file: by name "cover", "folder", "front",
// "albumart", "album", then by extension "jpg", "jpeg", "png", "webp" (both
// compared in lower case); the first listed wins a complete tie. None when
// the folder can't be listed or holds none.
std::optional<std::filesystem::path> find_folder_cover(const std::filesystem::path& folder);

// A music file's first picture of type front cover, else its first of type
// other. None also when the file can't be read.
std::optional<std::string> embedded_cover(const std::filesystem::path& music_file);

// The folder's picture, then each file's folder's (a folder repeated right
// after itself is looked in once); else the embedded cover of the first
// three music files (the given ones in order, or with none given the
// folder's audio files sorted by path).
AlbumCover load_album_cover(const std::optional<std::filesystem::path>& folder,
                            const std::vector<std::filesystem::path>& files);

// The whole file, when it is a regular file within kMaxCoverFileBytes.
std::optional<std::string> read_picture_file(const std::filesystem::path& path);

}  // namespace tolvar::meta::covers
