#pragma once
// An ID3v2 tag as the readers hand it on: its frames in order, each reduced to
// the texts we use. Built from the tag library's reading, or by our own parser
// where the frames must be seen as stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/tags/tag_items.h"

namespace tolvar::meta::tags {

// `fields` by frame family, all UTF-8:
//   text frames T***: the values (split at NUL);
//   TXXX: the description, then the values;
//   COMM, USLT: the description, then the text;
//   URL frames W***: the URL; WXXX: the description, then the URL;
//   UFID: the owner, then the identifier;
//   TIPL, TMCL, IPLS: role, name, role, name…
// Other frames (pictures, counters, binary data) carry no fields.
struct Id3Frame {
  std::string id;
  std::vector<std::string> fields;
  friend bool operator==(const Id3Frame&, const Id3Frame&) = default;
};

struct Id3v2Tag {
  int major = 4;
  std::vector<Id3Frame> frames;
};

// Our own reading of tag bytes (header and body), keeping every frame as
// stored: no upgrade of ID3v2.3 frames to their ID3v2.4 forms and none
// dropped; ID3v2.2 frame IDs are raised to their four-letter ID3v2.3 names.
// Compressed and encrypted frames are skipped. None when the bytes are no
// ID3v2 tag.
std::optional<Id3v2Tag> parse_stored_id3v2(std::string_view bytes);

// The tag's items: first those of a known kind in frame order (publisher keyed
// "label"), then the text frames and TXXX descriptions of no known kind.
std::vector<FileTagItem> id3v2_items(const Id3v2Tag& tag);

}  // namespace tolvar::meta::tags
