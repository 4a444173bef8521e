#pragma once
// Between the tag library's own types and ours. Only the readers include this;
// the rest of the program never sees the tag library's headers.

#include <taglib/id3v2tag.h>
#include <taglib/tstring.h>

#include <string>

#include "meta/tags/id3v2_tag.h"

namespace tolvar::meta::tags {

inline std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// The frames of a tag the tag library read, in its order.
Id3v2Tag from_taglib(const TagLib::ID3v2::Tag& tag);

}  // namespace tolvar::meta::tags
