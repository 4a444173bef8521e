#pragma once
// Rewrites damaged ID3v2 tags in memory so the tag library reads them: plain
// frame sizes in ID3v2.4, extended headers, frames with broken IDs or text
// encodings. The file itself is never touched here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "meta/tags/id3v2_tag.h"

namespace tolvar::meta::tags {

struct Id3v2Repair {
  // Header and rebuilt body, no padding, no footer.
  std::string bytes;
  // The fixes made, each once, in the order first made, joined by ", ".
  std::string fixes;
};

inline constexpr std::string_view kFixExtendedHeader = "extended header";
inline constexpr std::string_view kFixNonSynchsafe = "non-synchsafe frame sizes";
inline constexpr std::string_view kFixDroppedFrame = "dropped an unreadable frame";

// None when the tag needs no repair or is of a kind we leave alone (other
// versions, ID3v2.4 with unsynchronisation).
std::optional<Id3v2Repair> repair_id3v2(std::string_view tag);

// The ID3v2 tag the tag library reads from these bytes, set before a few
// silent MPEG frames so that its MPEG reader takes them as a file.
std::optional<Id3v2Tag> parse_id3v2_bytes(std::string_view tag);

// The repaired tag at the start of the file; none when there is no tag there,
// nothing to repair, or the repair does not parse.
std::optional<Id3v2Tag> repaired_id3v2_tag(const std::filesystem::path& path);

}  // namespace tolvar::meta::tags
