#pragma once
// The few character facts tag keys need, with ICU kept out of every header.
// Internal to the tagkey layer.
//
// Texts arrive as std::string, which may hold bytes that are not UTF-8; such
// bytes read as U+FFFD so that every key and folded text we hand back is UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar::tagkey::unicode {

char32_t next_multibyte(std::string_view s, std::size_t& i);

// The character that starts at s[i]; moves i past it.
inline char32_t next(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return next_multibyte(s, i);
}

void append(std::string& out, char32_t c);

std::size_t char_count(std::string_view s);

bool is_white_space_multibyte(char32_t c);

// The White_Space property.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return is_white_space_multibyte(c);
}

// Alphabetic, or a number of category Nd, Nl or No (for characters past ASCII).
bool is_alphabetic_or_numeric(char32_t c);

// The full lowercase mapping of c on its own, with no context around it, so a
// capital sigma is always "σ". Writes one to three characters; returns how many.
int lower_alone(char32_t c, char32_t out[3]);

}  // namespace tolvar::tagkey::unicode
