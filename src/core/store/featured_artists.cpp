#include "core/store/featured_artists.h"

#include <algorithm>

#include "base/text.h"

namespace tolvar::core::store {

std::string feat_credit_text(std::span<const analysis::CreditPart> credit) {
  std::vector<std::string> main;
  std::vector<std::string> featured;
  for (const auto& part : credit) (part.featured ? featured : main).push_back(part.name);
  using analysis::join_credit_names;
  if (featured.empty()) return join_credit_names(main);
  if (main.empty()) return join_credit_names(featured);
  return join_credit_names(main) + " feat. " + join_credit_names(featured);
}

std::vector<std::string> credit_names(std::string_view title) { return analysis::featured_names(title); }

std::optional<FieldSuggestion> feat_suggestion(std::span<const analysis::CreditPart> credit, std::string_view title) {
  if (credit.empty()) return std::nullopt;
  std::vector<analysis::CreditPart> fuller(credit.begin(), credit.end());
  const auto before = fuller.size();
  for (auto& name : credit_names(title)) {
    const bool credited = std::ranges::any_of(credit, [&](const auto& part) { return base::ascii_iequal(part.name, name); });
    if (!credited) fuller.push_back({std::move(name), true});
  }
  if (fuller.size() == before) return std::nullopt;
  return FieldSuggestion{feat_credit_text(fuller), "title", "Featured artists named in the title", 2};
}

}  // namespace tolvar::core::store
