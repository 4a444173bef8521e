#pragma once
// Typo tolerance between tag keys: a bounded edit distance, and the rule for
// when a typed key is close enough to a stored one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tolvar::tagkey {

// How far a typed key may lie from a stored key.
struct FuzzyConfig {
  std::size_t min_chars = 0;       // shorter query keys are never matched with edits
  std::size_t two_edit_chars = 0;  // query keys this long may have two edits; shorter, one
  std::size_t max_edits = 0;       // 0 turns edit matching off; never more than 2 are used
  bool same_first_char = false;    // both keys must begin with the same character
};

// The configuration every caller shares.
inline constexpr FuzzyConfig kStandardFuzzyConfig{
    .min_chars = 4, .two_edit_chars = 6, .max_edits = 2, .same_first_char = true};

// The optimal string alignment distance between a and b, counted in
// characters with an adjacent swap as one edit, when it is at most `max`.
std::optional<std::size_t> within_edit_distance(std::string_view a, std::string_view b, std::size_t max);

// Whether the query key is a likely typo of the candidate key, or of its
// beginning ("electrnic" for "electronicdancemusic"). The distance counts only
// when matched. Equal keys never match: callers test equality first.
std::pair<bool, std::uint8_t> fuzzy_key_match(std::string_view query, std::string_view candidate,
                                              const FuzzyConfig& config);

namespace detail {
// The edits a query key of `query_chars` characters may have.
std::size_t allowed_edits(std::size_t query_chars, const FuzzyConfig& config);
// First character of a non-empty text.
char32_t first_char(std::string_view s);
}  // namespace detail

}  // namespace tolvar::tagkey
