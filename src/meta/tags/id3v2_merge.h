#pragma once
// How a write merges into a file's own ID3v2 tag instead of replacing it:
// the new frames are built, the keys the user emptied are cleared, and the
// new frames go in frame by frame; everything else the tag holds (pictures,
// play counters, lyrics, other programs' frames) stays. Every frame taken
// out is noted in the ledger, so that the check after the write can tell a
// removal we meant from one the tag library made.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/tags/field_list.h"
#include "meta/tags/write_verify.h"

namespace TagLib::ID3v2 {
class Tag;
class Frame;
}  // namespace TagLib::ID3v2

namespace tolvar::meta::tags {

using Id3Frames = std::vector<std::unique_ptr<TagLib::ID3v2::Frame>>;

// The new tag's items as ID3v2 frames, by the names of the field map:
// several values of one text frame in one frame, a number and its total in
// one TRCK or TPOS, the involvement roles in one TIPL, the recording id as a
// MusicBrainz UFID, a comment in language "XXX" without a description.
Id3Frames id3v2_frames_of(const NewTag& tag);

// The new frames with the TOLVAR_TAGS frame (when there are entries) and a
// TXXX frame per custom group; a later frame replaces an earlier one of the
// same description.
Id3Frames build_id3v2_frames(const NewTag& tag, const std::vector<std::string>& shared_entries,
                             const std::vector<CustomGroup>& groups);

// Removes from the file's tag what each cleared key names.
void clear_id3v2_keys(TagLib::ID3v2::Tag& tag, const std::vector<std::string>& cleared, FrameLedger* ledger);

// Merges the new frames into the file's tag. `v23_file`: the file's tag was
// version 2.2 or 2.3, so several genres go into one TCON text.
void merge_id3v2_frames(TagLib::ID3v2::Tag& tag, Id3Frames frames, bool v23_file, FrameLedger* ledger);

// The file's own total kept where the new number has none: "4" over "3/12"
// gives "4/12"; "4/10" stays.
std::string merge_total(std::string_view new_text, const std::optional<std::string>& old_text);

// The plain replacement formats (AIFF, WAV, AAC) that hold no custom fields:
// every kind the new tag holds is replaced, the kinds of cleared keys other
// than the comment removed, a number keeping the file's total.
void replace_id3v2_kinds(TagLib::ID3v2::Tag& tag, const NewTag& new_tag, const std::vector<std::string>& cleared,
                         FrameLedger* ledger);

}  // namespace tolvar::meta::tags
