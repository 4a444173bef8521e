#pragma once
// How a write merges into a file's Vorbis comments (FLAC, Ogg), MP4 item
// list or APE tag instead of replacing them: the keys the user emptied are
// cleared, the new values built and merged in, and everything else stays.

#include <string>
#include <utility>
#include <vector>

#include "meta/tags/field_list.h"

namespace TagLib {
namespace Ogg { class XiphComment; }
namespace MP4 { class Tag; }
namespace APE { class Tag; }
}  // namespace TagLib

namespace tolvar::meta::tags {

using Comment = std::pair<std::string, std::string>;

// One comment per item, keyed by its Vorbis comment name, then one
// "TOLVAR_TAGS" comment per entry, then one comment per custom value.
std::vector<Comment> build_vorbis_block(const NewTag& tag, const std::vector<std::string>& shared_entries,
                                        const std::vector<CustomGroup>& groups);
void clear_vorbis_keys(TagLib::Ogg::XiphComment& xiph, const std::vector<std::string>& cleared);
// Every comment of a key the block brings goes (any letter case), as does
// every old "TOLVAR_TAGS"; then the block is appended. A track or disc
// number without a total in the block keeps the file's own "/total".
void merge_vorbis(TagLib::Ogg::XiphComment& xiph, std::vector<Comment> block);

// The plain replacement of Speex files, which hold no custom fields: every
// kind the new tag holds is replaced, the kinds of cleared keys other than
// the comment removed.
void replace_vorbis_kinds(TagLib::Ogg::XiphComment& xiph, const NewTag& tag, const std::vector<std::string>& cleared);

void clear_mp4_keys(TagLib::MP4::Tag& mp4, const std::vector<std::string>& cleared);
// Builds the new items (the new tag, com.tolvar/tags, a com.apple.iTunes
// free-form item per custom group) and merges them in: a new track or disc
// number without a total keeps the file's total.
void merge_mp4(TagLib::MP4::Tag& mp4, const NewTag& tag, const std::vector<std::string>& shared_entries,
               const std::vector<CustomGroup>& groups);

// The plain replacement of APE files: every kind the new tag holds is
// replaced, the kinds of cleared keys other than the comment removed, a
// number keeping the file's total.
void replace_ape_kinds(TagLib::APE::Tag& ape, const NewTag& tag, const std::vector<std::string>& cleared);

}  // namespace tolvar::meta::tags
