#include "meta/tags/tag_items.h"
#include "base/text.h"

#include <cctype>
#include <limits>

namespace tolvar::meta::tags {

FileTagItem item_of_kind(FieldKind kind, TagFormat own_format, std::string value) {
  return FileTagItem{item_key(kind, own_format), std::move(value), kind};
}

FileTagItem item_from_key_value(std::string_view key, std::string value) {
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto kind = kind_for_vorbis_key(upper)) return item_of_kind(*kind, TagFormat::Vorbis, std::move(value));
  return FileTagItem{base::ascii_lower(key), std::move(value), std::nullopt};
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> leading_number(std::string_view text) {
  std::string_view s = trim_ws(text);
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || n == 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::vector<std::string> split_nul(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t nul = s.find('\0', start);
    if (nul == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, nul - start));
    start = nul + 1;
  }
}

}  // namespace tolvar::meta::tags
