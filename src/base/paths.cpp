#include "base/paths.h"

#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "base/text.h"

namespace tolvar::base {

std::string path_text(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  if (is_valid_utf8(raw)) return raw;
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))).toUTF8String(out);
  return out;
}

namespace {
std::string normalise_for_within(const std::filesystem::path& p) {
  std::string s = path_text(p);
  if (s.starts_with("\\\\?\\")) s.erase(0, 4);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return to_lower_full(s);
}
}  // namespace

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string p = normalise_for_within(path);
  const std::string f = normalise_for_within(folder);
  if (p == f) return true;
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/';
}

// ---- folder containment that keeps case (shared with the start-up checks)

bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  // Components as the path iterator gives them; a trailing separator shows up
  // as one last empty component, which says nothing about containment.
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) out.push_back(c.native());
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  };
  const auto in = components(inner);
  const auto f = components(folder);
  if (f.empty() || f.size() > in.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (in[i] != f[i]) return false;
  }
  return true;
}

}  // namespace tolvar::base
