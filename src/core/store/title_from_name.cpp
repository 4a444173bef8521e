#include "core/store/title_from_name.h"

#include <string_view>

#include "base/paths.h"

namespace tolvar::core::store {

namespace {

// The path's last name: empty, "." and trailing separators don't count, and
// a path that ends in ".." names no file.
std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last == "..") return std::nullopt;
  return last;
}

// The name without its extension; a name whose only dot leads it is kept.
std::string_view stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The length of a Unicode White_Space character at the start (or, with
// `from_end`, at the end) of `s`, 0 when there is none.
std::size_t white_space_at(std::string_view s, bool from_end) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(from_end ? s.back() : s.front());
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
  };
  for (const auto w : kWide) {
    if (from_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (const auto n = white_space_at(s, false)) s.remove_prefix(n);
  while (const auto n = white_space_at(s, true)) s.remove_suffix(n);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> title_from_filename(const std::filesystem::path& path) {
  const auto name = file_name(path.native());
  if (!name) return std::nullopt;
  const std::string text = base::path_text(std::filesystem::path(std::string(stem(*name))));
  const std::string_view s = trim(text);

  // "1-05 …" and "1.05 …": a disc number before the track number.
  std::size_t at = s.size() >= 3 && is_digit(s[0]) && (s[1] == '-' || s[1] == '.') && is_digit(s[2]) ? 2 : 0;
  const std::size_t digits_from = at;
  while (at < s.size() && at - digits_from < 3 && is_digit(s[at])) ++at;
  const std::size_t digits = at - digits_from;

  std::string_view title = s;
  if (at < s.size()) {
    const std::size_t separators_from = at;
    while (at < s.size() && (s[at] == ' ' || s[at] == '-' || s[at] == '.' || s[at] == '_')) ++at;
    // Four digits, or digits run into a word ("05Song"), aren't a number.
    if (digits > 0 && at > separators_from && at < s.size()) title = s.substr(at);
  }
  title = trim(title);
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

}  // namespace tolvar::core::store
