#pragma once
// Which disc a song is on. The catalogue, the user, the file's own tags and
// the folder the file sits in often disagree; one fixed precedence decides.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

struct DiscChoice {
  // Some source named a disc number.
  bool known = false;
  std::int64_t number = 0;
  std::optional<std::string> subtitle;
  friend bool operator==(const DiscChoice&, const DiscChoice&) = default;
};

// A song's disc rows: (source, field, value), "MusicBrainz" rows of
// "discnumber"/"discsubtitle" and the user's "You" row of "discnumber".
struct DiscRow {
  std::string source;
  std::string field;
  std::string value;
};

// "2/3" gives (2, 3), "2" (2, none), "2/x" (2, none), "x/3" none; a total
// of 0 or less is dropped.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parse_disc_text(std::string_view text);

// "CD2", "cd 2", "Disc 3", "disk10" name discs 2, 2, 3 and 10; "CD",
// "Disc 0", "Discography" none.
std::optional<std::int64_t> folder_disc_number(std::string_view path);

// The precedence: the user's entry always wins (an empty one clears the
// disc); the catalogue's disc 2 or more wins over the file and the folder;
// the file's own tag wins over the catalogue's disc 1 and the folder.
// `own_tags` are the file's own (key, value) pairs.
DiscChoice disc_of_track(std::span<const DiscRow> rows, std::span<const std::pair<std::string, std::string>> own_tags,
                         std::string_view path);

// Every song's disc, from three whole-table reads.
base::Result<std::unordered_map<std::int64_t, DiscChoice>> discs_of_all_songs(core::store::Store& store);

// (disc number, disc subtitle) of every song some source names a disc for;
// songs without one are left out.
base::Result<std::unordered_map<std::int64_t, std::pair<std::optional<std::int64_t>, std::optional<std::string>>>>
disc_numbers_all(core::store::Store& store);

}  // namespace tolvar::meta::todo
