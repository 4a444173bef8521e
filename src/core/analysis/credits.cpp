#include "core/analysis/credits.h"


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
  // The marker's words are ASCII, so comparing ASCII letters without case finds
  // it at its true byte offsets, whatever else in the text lower-casing would
  // lengthen (an "İ" becomes two characters).
  auto ascii_lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto word_at = [&](std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (ascii_lower(text[at + k]) != word[k]) return false;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') continue;
    for (std::string_view word : {"feat", "ft", "featuring"}) {
      if (!word_at(i + 1, word)) continue;
      std::size_t p = i + 1 + word.size();
      if (p < text.size() && text[p] == '.') ++p;
      if (p < text.size() && text[p] == ' ') return std::pair{i, p + 1};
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
