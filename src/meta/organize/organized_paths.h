#pragma once
// Where a song belongs in the Library: one album folder directly under the
// Library folder, a "Disc N" folder when the album has several discs, and a
// file name of track number and title. The names are made safe as single
// path components on every common file system. Nothing here touches a file;
// only target_path reads the library database.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

using core::store::TrackIdentity;

// The configured Library folder and Inbox folder; filing runs only with both.
struct LibraryFolders {
  std::filesystem::path library;
  std::filesystem::path inbox;
};

inline constexpr std::string_view kUnknownArtist = "Unknown Artist";
inline constexpr std::string_view kUnknownAlbum = "Unknown Album";
inline constexpr std::string_view kUnknownTitle = "Unknown Title";

// A Linux file name holds at most 255 bytes. Organised names stay this much
// shorter, so that the working copy of a staged write (".{stem}.tolvar-tmp"
// before the extension), the working copy of a move across file systems
// (".{name}.tolvar-tmp.part") and a numbered free name (" (2)") still fit.
inline constexpr std::size_t kNameMaxBytes = 255;
inline constexpr std::size_t kNameRoomBytes = 48;
inline constexpr std::size_t kOrganizedNameBytes = kNameMaxBytes - kNameRoomBytes;

// Control characters, the quotation mark and * / : < > ? \ | each become "_".
std::string replace_unsafe_chars(std::string_view text);

// A name safe as one path component, never empty: unsafe characters
// replaced, white space trimmed, cut to 120 characters and to
// kOrganizedNameBytes bytes (at a character boundary), trailing dots and
// blanks removed, the fallback when nothing is left, a leading "." made "_"
// (no hidden files or folders), and "_" after a reserved device name.
std::string sanitize_name(std::string_view text, std::string_view fallback);

// The Library folder joined with the album's folder name: the album title,
// or in clash form "{album} ({album artist})".
std::filesystem::path album_folder(const std::filesystem::path& root, const TrackIdentity& identity, bool clash_form);

// Whether two identities name different albums: by release group when both
// have one, else by album artist and album title without letter case.
bool albums_differ(const TrackIdentity& a, const TrackIdentity& b);

struct TargetFolders {
  std::filesystem::path album_folder;
  // The album folder itself or its disc folder.
  std::filesystem::path file_folder;
};

// The folders a track belongs in below the Library folder; the clash form
// when an identified track of another album already lies in the plain one.
base::Result<TargetFolders> target_path(core::store::Store& store, std::int64_t track_id,
                                        const TrackIdentity& identity, const std::filesystem::path& library);

// "07 Intro.mp3": the track number with at least two digits and the title,
// or the title alone, then "." and the extension lower-cased. The whole name
// stays within kOrganizedNameBytes bytes. An empty extension gives a name
// without the dot.
std::string file_name_for(const TrackIdentity& identity, std::string_view extension);

// The name carries ".tolvar-tmp.": a write or copy in progress.
bool has_temp_marker(std::string_view name);

// A path inside an application container, split after the container's
// folder: (root, rest), where rest is empty or begins with "/".
std::optional<std::pair<std::string, std::string>> strip_container_prefix(std::string_view path);

// The letters and digits of the text, in order and with their case.
std::string alnum_only(std::string_view text);

// The first free numbered sibling of a taken path: "{stem} ({n}){.ext}",
// counting from 2. The plain path itself is not tried.
std::filesystem::path free_path(const std::filesystem::path& taken);

}  // namespace tolvar::meta::organize
