#pragma once
// The discipline every write into a music file follows: a snapshot of what
// the file says before and after, the ID3v2 version it keeps, the frames it
// keeps, and the save itself into the file's working copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "meta/tags/staged_write.h"
#include "meta/tags/tag_file.h"

namespace TagLib::ID3v2 {
class Frame;
}

namespace tolvar::meta::tags {

using TextPair = std::pair<std::string, std::string>;

struct TagSnapshot {
  // Normalised, sorted, each pair once.
  std::vector<TextPair> text;
  // The bytes of every embedded picture, block by block in stored order.
  std::vector<std::string> pictures;
  friend bool operator==(const TagSnapshot&, const TagSnapshot&) = default;
};

// Keys are trimmed and lower-cased ("tyer" reads as "date", "tory" as
// "originaldate"), values trimmed; empty values and the excluded keys drop
// out. Fails with "read {}" when the file can't be opened through the probe.
base::Result<TagSnapshot> take_tag_snapshot(const std::filesystem::path& path,
                                            const std::vector<std::string>& excluded_keys);
// The text part alone, from a file tag record's pairs.
std::vector<TextPair> snapshot_text(const std::vector<TextPair>& pairs, const std::vector<std::string>& excluded_keys);

struct SnapshotDifference {
  std::optional<TextPair> first_lost;
  std::optional<TextPair> first_new;
};
// None when equal. Both sides are none when only the pictures differ.
std::optional<SnapshotDifference> compare_snapshots(const TagSnapshot& before, const TagSnapshot& after);
// A text in double quotes with backslash escapes, as messages show it.
std::string debug_quoted(std::string_view s);

// None, or Some(("key", "value")) with backslash escapes.
std::string describe_pair(const std::optional<TextPair>& pair);

// The major version of an ID3v2 header at the very start of the file; none
// when there is none or the file can't be read.
std::optional<std::uint8_t> peek_id3v2_version(const std::filesystem::path& path);

// Reshapes a tag so that version 2.3 can hold it: ID3v2.4-only text frames
// become TXXX frames, dates that read as timestamps stay dates. False, with
// the tag unchanged, when it holds frames version 2.3 has no place for.
bool fit_id3v23(TagLib::ID3v2::Tag& tag);

// The ID3v2.4-only text frame whose text a version 2.3 tag keeps under this
// TXXX description ("ARTISTSORT" for TSOP), in any ASCII letter case.
std::optional<std::string_view> v24_frame_for_user_text(std::string_view description);

struct Id3WritePlan {
  bool as_v23 = false;
  bool had_id3v2 = false;
  // 3 or 4; meaningful with `had_id3v2`.
  std::uint8_t expected_version = 0;
  friend bool operator==(const Id3WritePlan&, const Id3WritePlan&) = default;
};

// A file whose tag was version 2.2 or 2.3 stays 2.3 when the tag can be
// fitted to it; any other file keeps its version, or gets 2.4.
Id3WritePlan id3v2_write_plan(const std::filesystem::path& path, TagLib::ID3v2::Tag* tag);

// Passes when the file had no ID3v2 header before, or shows the expected
// version now. `shown` names the file in the message.
base::Result<void> check_id3_version(const std::filesystem::path& path, bool had_id3v2, std::uint8_t expected,
                                     const std::filesystem::path& shown);

// How a save writes. Padding is the tag library's own: 1024 bytes where a
// tag grows.
struct WriteOptions {
  bool id3v2_as_v23 = false;
  // A WAV file's RIFF INFO list is saved too, not only its ID3v2 tag.
  bool riff_info_too = false;
};

// Saves the file's tags into its working copy and flushes it to disk; the
// file handle is closed either way. MPEG files are saved with their ID3v2
// tag only: an ID3v1 or APE tag is neither made nor rewritten.
base::Result<void> save_tags(const StagedWrite& staged, OpenTagFile file, const WriteOptions& options);

// ---- the frames an ID3v2 write keeps ----

// How a frame is told apart when its tag is written again: its ID, with the
// forms that one version writes for another's counted as the same ("TYER"
// as "TDRC"), and a TXXX frame by its description.
std::string frame_identity(std::string_view frame_id, std::string_view description);

// The identities of the frames a write removed on purpose.
using FrameLedger = std::set<std::string>;
void note_removed(FrameLedger* ledger, const TagLib::ID3v2::Frame& frame);

// The frames of the file's ID3v2 tag as stored, read by our own parser (the
// tag library drops or rewrites some as it reads); none when it has none.
std::optional<std::vector<std::string>> stored_id3v2_frames(const std::filesystem::path& path, AudioFormat format);

// Fails when a frame the file had before is gone from `after` although the
// write didn't mean to remove it.
base::Result<void> check_id3v2_frames_kept(const std::filesystem::path& shown, const std::vector<std::string>& before,
                                           const std::vector<std::string>& after, const FrameLedger& removed);

}  // namespace tolvar::meta::tags
