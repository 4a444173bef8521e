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

bool has_several_artists(std::string_view text) {
  return featuring_marker(text).has_value() || text.find(", ") != std::string_view::npos;
}

std::vector<std::string> featured_names(std::string_view text) {
  // Brackets become blanks and runs of blanks one, so "(feat. C)" reads as
  // " feat. C " and the marker is found.
  std::string plain;
  plain.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = base::next_char(text, i);
    if (c == U'(' || c == U')' || c == U'[' || c == U']' || base::is_white_space(c)) {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !plain.empty()) plain.push_back(' ');
    pending_blank = false;
    plain.append(text.substr(at, i - at));
  }
  std::vector<std::string> names;
  const auto marker = featuring_marker(plain);
  if (!marker) return names;
  for (auto chunk : split(std::string_view(plain).substr(marker->second), ", ")) {
    for (auto name : split(chunk, " & ")) {
      name = trim(name);
      if (!name.empty()) names.emplace_back(name);
    }
  }
  return names;
}

std::vector<CreditPart> single_credit(std::string_view text) {
  const auto name = base::trim_white_space(text);
  if (name.empty()) return {};
  return {CreditPart{std::string(name), false}};
}

std::vector<CreditPart> match_credit_names(std::string_view text, const std::vector<std::string>& names) {
  if (names.size() < 2 || !text.starts_with(names.front())) return single_credit(text);
  std::vector<CreditPart> out{{names.front(), false}};
  std::size_t pos = names.front().size();
  bool featured = false;
  for (std::size_t k = 1; k < names.size(); ++k) {
    const auto at = text.find(names[k], pos);
    if (at == std::string_view::npos) return single_credit(text);
    const auto phrase = trim(text.substr(pos, at - pos));
    const std::string padded = " " + std::string(phrase) + " ";
    // Once one name is featured, every later one is too.
    if (featuring_marker(padded) || base::ascii_iequal(phrase, "with")) featured = true;
    out.push_back({names[k], featured});
    pos = at + names[k].size();
  }
  return out;
}

std::string join_credit_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " & " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace tolvar::core::analysis
