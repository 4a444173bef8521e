#pragma once
// Character facts for building file and folder names, with ICU kept out of
// the headers. Bytes that aren't UTF-8 read as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvar::meta::organize {

// The character that starts at s[i]; moves i past it (one byte for a byte
// that starts no valid sequence).
char32_t next_char(std::string_view s, std::size_t& i);
void append_char(std::string& out, char32_t c);

// The White_Space property.
bool is_white_space(char32_t c);
// Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace tolvar::meta::organize
