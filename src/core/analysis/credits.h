#pragma once
// Artist credits written as one text ("A & B feat. C", "A, B"): finding the
// featuring marker, splitting the text into credited names, mapping it onto
// names already known, and joining names back into one text. Pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar::core::analysis {

struct CreditPart {
  std::string name;
  bool featured = false;
  friend bool operator==(const CreditPart&, const CreditPart&) = default;
};

// The byte range of the first featuring marker: a blank, "feat", "ft" or
// "featuring" in any letter case with an optional full stop, and a blank.
// None when lower-casing would change the text's length.
std::optional<std::pair<std::size_t, std::size_t>> featuring_marker(std::string_view text);
inline std::optional<std::pair<std::size_t, std::size_t>> find_feat_marker(std::string_view text) {
  return featuring_marker(text);
}

// A featuring marker, or ", " anywhere. " & " alone names one act ("A & B").
bool has_several_artists(std::string_view text);

// With a marker: the name before it (main), then the names after it split at
// ", " and " & " (featured). Without: the text split at ", ", the first chunk
// main and the rest featured.
std::vector<CreditPart> split_credits(std::string_view text);

// The credited names of a text that has a featuring marker; none otherwise.
std::optional<std::vector<std::string>> split_featuring(std::string_view text);

// The featured names of a title, brackets read as blanks ("Song (feat. C & D)
// [Live]" gives "C" and "D Live"); none without a marker.
std::vector<std::string> featured_names(std::string_view text);

// The known names (in credit order) with their flags when the text spells
// them in order starting with the first; a name after "feat." or "with" is
// featured, and so is every name after it. Otherwise the text as one name.
std::vector<CreditPart> match_credit_names(std::string_view text, const std::vector<std::string>& names);

// The trimmed text as one main name; empty when nothing is left.
std::vector<CreditPart> single_credit(std::string_view text);

// "A", "A & B", "A, B & C".
std::string join_credit_names(const std::vector<std::string>& names);

}  // namespace tolvar::core::analysis
