#pragma once
// Small text helpers.

#include <string>
#include <string_view>

namespace tolvar::base {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Full Unicode lower-casing of the whole text, with context: a capital sigma
// at the end of a word becomes "ς". Bytes that aren't UTF-8 become U+FFFD.
std::string to_lower_full(std::string_view s);

}  // namespace tolvar::base
