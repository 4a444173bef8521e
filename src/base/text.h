#pragma once
// Small text helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar::base {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// ---- characters of UTF-8 text; bytes that aren't UTF-8 read as U+FFFD, so
// whatever is built from them is UTF-8 again.

char32_t next_char_multibyte(std::string_view s, std::size_t& i);

// The character that starts at s[i]; moves i past it.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return next_char_multibyte(s, i);
}

void append_char(std::string& out, char32_t c);
std::size_t char_count(std::string_view s);

bool is_white_space_multibyte(char32_t c);

// The White_Space property.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return is_white_space_multibyte(c);
}

// Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// The full lowercase mapping of c on its own, with no context around it, so a
// capital sigma is always "σ". Writes one to three characters; returns how many.
int lower_alone(char32_t c, char32_t out[3]);

// `s` without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view s);

// The longest start of the text with at most `max_chars` characters and
// `max_bytes` bytes, ending at a character boundary.
std::string_view cut_text(std::string_view s, std::size_t max_chars, std::size_t max_bytes);

// ASCII letters lower-cased, every other byte as it is: for keys, schemes
// and names that are ASCII by definition.
std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

// Full Unicode lower-casing of the whole text, with context: a capital sigma
// at the end of a word becomes "ς". Bytes that aren't UTF-8 become U+FFFD.
std::string to_lower_full(std::string_view s);

// The text with its first character replaced by that character's full
// upper-case form on its own ("ßass" gives "SSass"); the rest unchanged.
std::string capitalise_first(std::string_view s);

}  // namespace tolvar::base
