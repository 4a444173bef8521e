#pragma once
// Artist credits written as one text ("A & B feat. C", "A, B"): finding the
// featuring marker and splitting the text into credited names.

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

// With a marker: the name before it (main), then the names after it split at
// ", " and " & " (featured). Without: the text split at ", ", the first chunk
// main and the rest featured.
std::vector<CreditPart> split_credits(std::string_view text);

// The credited names of a text that has a featuring marker; none otherwise.
std::optional<std::vector<std::string>> split_featuring(std::string_view text);

}  // namespace tolvar::core::analysis
