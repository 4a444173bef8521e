#pragma once
// Featured artists a song's title names ("Song (feat. B)") that its artist
// credit doesn't list yet, offered to the tag editor as a fuller credit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/credits.h"

namespace tolvar::core::store {

// One suggested value of a tag editor field and where it came from.
struct FieldSuggestion {
  std::string value;
  std::string source;
  std::string label;
  std::uint8_t kind = 0;
  friend bool operator==(const FieldSuggestion&, const FieldSuggestion&) = default;
};

// The credit as one text: "A & B feat. C", the names of each group joined by
// ", " and " & " before the last.
std::string feat_credit_text(std::span<const analysis::CreditPart> credit);

// The names after the first featuring marker of a title, brackets read as
// blanks; empty when the title has no marker.
std::vector<std::string> credit_names(std::string_view title);

// The credit with the title's featured names it lacks added as featured
// (ASCII letter case aside); none when the credit is empty or lacks none.
std::optional<FieldSuggestion> feat_suggestion(std::span<const analysis::CreditPart> credit, std::string_view title);

}  // namespace tolvar::core::store
