#pragma once
// The plain key/value items that every tag format is read into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/tags/field_kinds.h"

namespace tolvar::meta::tags {

struct FileTagItem {
  // Lower case: the Vorbis name of the item's kind, else the format's own key.
  std::string key;
  // As stored, not trimmed.
  std::string value;
  std::optional<FieldKind> kind;
  friend bool operator==(const FileTagItem&, const FileTagItem&) = default;
};

// The items of one tag of a file, in the tag's order.
using TagBlock = std::vector<FileTagItem>;

// An item of a known kind, keyed as `item_key` says for the tag's format.
FileTagItem item_of_kind(FieldKind kind, TagFormat own_format, std::string value);

// An item from a bare key: the kind whose Vorbis name is the key upper-cased.
FileTagItem item_from_key_value(std::string_view key, std::string value);

// The leading run of ASCII digits after trimming, as a positive 32-bit
// number: "3/12" gives 3, " 07 " gives 7; "A1", "0" and overflow give none.
std::optional<std::uint32_t> leading_number(std::string_view text);

// ASCII white space trimmed from both ends, as the readers trim values.
std::string_view trim_ws(std::string_view s);

// Splits at NUL bytes; an empty text gives one empty part.
std::vector<std::string> split_nul(std::string_view s);

}  // namespace tolvar::meta::tags
