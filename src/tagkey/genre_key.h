#pragma once
// Comparison keys for free-text tag names (genres, styles, moods), so that
// "Hip-Hop", "hip hop" and a full-width "Ｈｉｐ Ｈｏｐ" meet under one key.

#include <string>
#include <string_view>

namespace tolvar::tagkey {

// Splits at Unicode white space, drops empty pieces and joins them with one
// space: runs become one space and both ends are trimmed.
std::string collapse_spaces(std::string_view text);

// Lower-cases character by character (no context, so "Σ" is always "σ"),
// maps full-width forms to ASCII, strips the accents of the fold table and
// every combining diacritical mark, then collapses white space.
std::string fold_tag_text(std::string_view text);

// The tag key: the folded text with only letters and numbers kept ("&" and an
// inner "n" read as "and"), with common abbreviations spelled out. A text of
// symbols only keeps its folded form; only a blank text gives "".
std::string genre_key(std::string_view text);

bool same_genre(std::string_view a, std::string_view b);

namespace detail {
// The key of a text that is already folded: genre_key without the fold.
std::string key_of_folded(std::string_view folded);
}  // namespace detail

}  // namespace tolvar::tagkey
