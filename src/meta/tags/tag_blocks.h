#pragma once
// One reading of an audio file's tags: every tag it carries, as ordered blocks
// of plain items, and the audio length when asked. Nothing is written here.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "meta/tags/tag_items.h"

namespace tolvar::meta::tags {

struct TagBlocks {
  // In each format's order of preference.
  std::vector<TagBlock> blocks;
  bool has_length = false;
  double length = 0.0;
};

inline constexpr std::string_view kNotAudio = "not a recognised audio file";

// The error's text, then each cause after ": " unless its text already shows.
std::string error_chain_text(const base::Error& error);

struct Id3v1Fields;
// The items of an ID3v1 tag read without the tag library.
TagBlock id3v1_direct_items(const Id3v1Fields& v1);

// Fails with a message. With `read_length`, a failed reading is tried once
// more without the audio properties, so a broken stream still gives its tags.
// `keep_stored` reads older ID3v2 frames as stored instead of in their
// ID3v2.4 forms.
std::expected<TagBlocks, std::string> read_tag_blocks(const std::filesystem::path& path, bool read_length,
                                                        bool keep_stored);

// The same over bytes held in memory, `name` standing in for the file name
// (its extension counts). The fuzz target reads through here.
std::expected<TagBlocks, std::string> read_tag_blocks_in_memory(std::string_view bytes, std::string_view name,
                                                                 bool read_length, bool keep_stored);

}  // namespace tolvar::meta::tags
