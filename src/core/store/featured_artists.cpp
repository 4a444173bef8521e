#include "core/store/featured_artists.h"

#include <algorithm>

namespace tolvar::core::store {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

std::string group_text(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " & " : ", ";
    out += names[i];
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string feat_credit_text(std::span<const analysis::CreditPart> credit) {
  std::vector<std::string_view> main;
  std::vector<std::string_view> featured;
  for (const auto& part : credit) (part.featured ? featured : main).push_back(part.name);
  if (featured.empty()) return group_text(main);
  if (main.empty()) return group_text(featured);
  return group_text(main) + " feat. " + group_text(featured);
}

std::vector<std::string> credit_names(std::string_view title) {
  std::string plain;
  plain.reserve(title.size());
  for (char c : title) {
    if (c == '(' || c == ')' || c == '[' || c == ']') c = ' ';
    if (is_blank(c)) {
      if (!plain.empty() && plain.back() == ' ') continue;
      c = ' ';
    }
    plain.push_back(c);
  }
  std::vector<std::string> names;
  if (!analysis::featuring_marker(plain)) return names;
  for (auto& part : analysis::split_credits(plain)) {
    if (part.featured) names.push_back(std::move(part.name));
  }
  return names;
}

std::optional<FieldSuggestion> feat_suggestion(std::span<const analysis::CreditPart> credit, std::string_view title) {
  if (credit.empty()) return std::nullopt;
  std::vector<analysis::CreditPart> fuller(credit.begin(), credit.end());
  const auto before = fuller.size();
  for (auto& name : credit_names(title)) {
    const bool credited = std::ranges::any_of(credit, [&](const auto& part) { return same_name(part.name, name); });
    if (!credited) fuller.push_back({std::move(name), true});
  }
  if (fuller.size() == before) return std::nullopt;
  return FieldSuggestion{feat_credit_text(fuller), "title", "Featured artists named in the title", 2};
}

}  // namespace tolvar::core::store
