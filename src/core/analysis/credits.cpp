#include "core/analysis/credits.h"

#include "base/text.h"

namespace tolvar::core::analysis {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(kBlank);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kBlank) - a + 1);
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> featuring_marker(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string lower = base::to_lower_full(text);
  if (lower.size() != text.size()) return std::nullopt;
  const std::string_view l = lower;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i] != ' ') continue;
    for (std::string_view word : {"feat", "ft", "featuring"}) {
      if (l.substr(i + 1, word.size()) != word) continue;
      std::size_t p = i + 1 + word.size();
      if (p < l.size() && l[p] == '.') ++p;
      if (p < l.size() && l[p] == ' ') return std::pair{i, p + 1};
    }
  }
  return std::nullopt;
}

std::vector<CreditPart> split_credits(std::string_view text) {
  std::vector<CreditPart> out;
  if (const auto marker = featuring_marker(text)) {
    const auto main = trim(text.substr(0, marker->first));
    if (!main.empty()) out.push_back({std::string(main), false});
    for (auto chunk : split(text.substr(marker->second), ", ")) {
      for (auto name : split(chunk, " & ")) {
        name = trim(name);
        if (!name.empty()) out.push_back({std::string(name), true});
      }
    }
    return out;
  }
  for (auto chunk : split(text, ", ")) {
    chunk = trim(chunk);
    if (!chunk.empty()) out.push_back({std::string(chunk), !out.empty()});
  }
  return out;
}

std::optional<std::vector<std::string>> split_featuring(std::string_view text) {
  if (!featuring_marker(text)) return std::nullopt;
  std::vector<std::string> names;
  for (auto& part : split_credits(text)) names.push_back(std::move(part.name));
  return names;
}

}  // namespace tolvar::core::analysis
