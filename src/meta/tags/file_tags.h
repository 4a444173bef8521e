#pragma once
// The file tag record: everything the program learns from one music file's
// own tags, merged from all the tags the file carries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meta/tags/tag_blocks.h"

namespace tolvar::meta::tags {

struct TextTagItem {
  // "credit", "genre", "tag" or "style".
  std::string kind;
  std::string name;
  friend bool operator==(const TextTagItem&, const TextTagItem&) = default;
};

struct FileTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;        // all artist values, joined by "; "
  std::optional<std::string> album;
  std::optional<std::string> album_artist;  // all album-artist values, joined by "; "
  std::optional<std::uint32_t> track;
  std::optional<std::uint32_t> disc;
  std::vector<TextTagItem> text_tags;
  // Every merged item with a value, as (key, trimmed value), each pair once.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Why the file could not be read normally.
  std::optional<std::string> error;
  bool has_length = false;
  double length = 0.0;
};

// Reads and merges; a failed reading falls back to the file's bare ID3v1 tag
// (and says so on standard error). Never fails.
FileTags read_file_tags(const std::filesystem::path& path, bool read_length, bool keep_stored);

// Without the length and with older ID3v2 frames in their ID3v2.4 forms.
FileTags read_file_tags_plain(const std::filesystem::path& path);

// The record the blocks give: earlier blocks win key by key.
FileTags file_tags_from_blocks(const std::vector<TagBlock>& blocks);

}  // namespace tolvar::meta::tags
