#pragma once
// The file tag record: everything the program learns from one music file's
// own tags, merged from all the tags the file carries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The trimmed, non-empty values of the items of a kind, each text once, in
// item order.
std::vector<std::string> tag_values(const std::vector<FileTagItem>& items, FieldKind kind);
// Those values joined with "; "; none when there are none.
std::optional<std::string> joined_tag_value(const std::vector<FileTagItem>& items, FieldKind kind);
// The values of the items keyed exactly so, white space runs made single
// blanks, blank ones left out, each cut to 280 characters plus "…".
std::vector<std::string> display_tag_values(const std::vector<FileTagItem>& items, std::string_view key);
// "3/12" gives (3, 12), "3" (3, none), "/12" (none, 12); a part that isn't a
// signed decimal number is none.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> number_and_total(
    std::optional<std::string_view> text);

// Reads and merges; a failed reading falls back to the file's bare ID3v1 tag
// (and says so on standard error). Never fails.
FileTags read_file_tags(const std::filesystem::path& path, bool read_length, bool keep_stored);

// Without the length and with older ID3v2 frames in their ID3v2.4 forms.
FileTags read_file_tags_plain(const std::filesystem::path& path);

// The record the blocks give: earlier blocks win key by key.
FileTags file_tags_from_blocks(const std::vector<TagBlock>& blocks);

}  // namespace tolvar::meta::tags
