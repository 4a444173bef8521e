#include "base/paths.h"

#include <string>
#include <algorithm>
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

namespace {
// The components of the lexically normal form, without the empty one a
// trailing slash leaves.
std::vector<std::string> components_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.native());
  }
  return out;
}
}  // namespace

bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  const auto in = components_of(inner);
  const auto out = components_of(folder);
  if (out.empty() || out.size() > in.size()) return false;
  return std::equal(out.begin(), out.end(), in.begin());
}

}  // namespace tolvar::base
