#pragma once
// Writing, removing and lining up the fields a song is named and filed by
// (title, artist, album, album artist, track number, genre, date) in its
// file, format by format, keeping every other tag. Each change is proven:
// everything else the file says is the same before and after, the ID3v2
// version stays, and what was written reads back. The work is done on a
// working copy that replaces the file only when every check has passed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::meta::organize {

enum class NameField : std::uint8_t { title, artist, album, album_artist, track_number, genre, date };

// "title", "artist", "album", "albumartist", "tracknumber", "genre", "date".
std::string_view name_in_messages(NameField field);

struct NameChange {
  NameField field;
  // Several values (genres) are separated by NUL characters.
  std::string value;
  friend bool operator==(const NameChange&, const NameChange&) = default;
};

base::Result<void> write_names(const std::filesystem::path& path, const std::vector<NameChange>& changes);
base::Result<void> remove_names(const std::filesystem::path& path, const std::vector<NameField>& fields);

// The field's value as the file holds it now, trimmed.
base::Result<std::optional<std::string>> read_back_name(const std::filesystem::path& path, NameField field);

// The text up to its first slash, trimmed, as a signed decimal number.
std::optional<std::int64_t> track_number_of(std::string_view text);

// The changes that bring the file's own names in line with the identity,
// for the listed fields, in the order title, artist, album, album artist,
// track number.
std::vector<NameChange> name_changes(const std::filesystem::path& path, const core::store::TrackIdentity& identity,
                                     const std::vector<NameField>& fields);
base::Result<void> sync_names(const std::filesystem::path& path, const core::store::TrackIdentity& identity);

}  // namespace tolvar::meta::organize
