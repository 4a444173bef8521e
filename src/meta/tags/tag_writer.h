#pragma once
// Writes one song's full set of tags into its music file, format by format,
// merging into the file's own tags, and proves it: nothing else the file
// held is lost, the ID3v2 version stays, the written values read back. The
// work happens on a copy beside the file that replaces it only once every
// check has passed; a failure leaves the file as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "meta/tags/derived_fields.h"
#include "meta/tags/field_map.h"

namespace tolvar::meta::tags {

// The song's core values.
struct SongTagSet {
  bool has_track_number = false;
  std::int64_t track_number = 0;  // written only when above 0
  std::string recording_id;       // empty when unknown
  std::string title;              // written when not empty
  std::string artist;             // written when not empty
  std::optional<std::string> album;         // written when present, also empty
  std::optional<std::string> album_artist;  // else the artist, for a song with a recording id
};

// The core values of a song's names as the library shows them.
SongTagSet song_tags_of(const core::store::TrackIdentity& names);

using BlockCounts = std::vector<std::pair<TagKind, std::size_t>>;

struct TagBlockSummary {
  // Each block's kind with its items plus pictures, in the file's order.
  BlockCounts blocks;
  // The bytes of every picture of every block, sorted.
  std::vector<std::string> pictures;
};

struct TagWriteReport {
  BlockCounts blocks_before;
  // (custom key, values) in first-appearance order; empty for formats that
  // hold no custom fields.
  std::vector<std::pair<std::string, std::vector<std::string>>> custom_written;
  std::vector<std::string> genres_written;
  std::vector<std::string> shared_read_back;
  std::size_t pictures_after = 0;
  // How many of track gain, track peak, album gain and album peak the file
  // holds after the write.
  int replaygain_after = 0;
  bool genres_left_out = false;
};

base::Result<TagWriteReport> write_song_tags(const std::filesystem::path& path, const SongTagSet& tags,
                                             const std::vector<TextTagRow>& text_tags,
                                             const std::vector<FieldRow>& fields, bool write_genres);

// Fails with the context "read {}".
base::Result<TagBlockSummary> tag_block_summary(const std::filesystem::path& path);

// "[(Id3v2, 14), (Ape, 3)]".
std::string describe_blocks(const BlockCounts& blocks);

}  // namespace tolvar::meta::tags
