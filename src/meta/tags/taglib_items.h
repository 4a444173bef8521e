#pragma once
// Items of the tags the tag library reads, through each format's own
// interface and our key tables. Only the readers include this.

#include "meta/tags/tag_items.h"

namespace TagLib {
class Tag;
namespace Ogg { class XiphComment; }
namespace APE { class Tag; }
namespace MP4 { class Tag; }
namespace RIFF::Info { class Tag; }
}  // namespace TagLib

namespace tolvar::meta::tags {

// Every comment through item_from_key_value, values unsplit.
TagBlock xiph_items(const TagLib::Ogg::XiphComment& xiph);
// Known keys first, then text and locator items of no kind, split at NUL.
TagBlock ape_items(const TagLib::APE::Tag& ape);
// Title, artist, album, year, comment, track and genre (ID3v1 and the like).
TagBlock basic_items(const TagLib::Tag& tag);
// The INFO items whose IDs have a kind.
TagBlock riff_info_items(const TagLib::RIFF::Info::Tag& info);
// The item list, then freeform atoms of no kind keyed by their name.
TagBlock mp4_items(const TagLib::MP4::Tag& mp4);

}  // namespace tolvar::meta::tags
