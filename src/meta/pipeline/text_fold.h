#pragma once
// Loose comparison of titles, album names and artist names. Files and the
// catalogue rarely agree letter for letter, so matching goes by words, with
// accents folded and filler words ("the", "deluxe", "remastered" ...) left
// out. Every function is pure and never fails; bytes that aren't UTF-8 are
// carried along as they are.

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tolvar::meta::pipeline {

// The text without Unicode white space at either end.
using base::trim_white_space;

// Folds the marked lower-case Latin-1 vowels, "ç", "ñ", "ý", "ÿ" and "ø" to
// their plain letters, and the grave accent and curly single quotes to "'".
// Upper-case letters, "æ" and "ß" stay as they are.
std::string fold_accents(std::string_view text);

// The words of the text, lower-cased, split at every character that is not a
// letter or digit, filler words dropped, joined with one space each.
std::string fold_words(std::string_view text);

// The share of a's words (repeats counted) that occur among b's; 0 when
// either has no words. Not symmetric.
float word_overlap(std::string_view a, std::string_view b);

struct Similarity {
  bool similar = false;
  float overlap = 0.0f;
};
// Similar when at least 0.6 of a's words occur in b.
Similarity similar_enough(std::string_view a, std::string_view b);

// Loose title equality where one side may carry extra words: every word of
// the shorter folded title occurs in the longer one. A title that folds to no
// words matches nothing.
bool mb_title_matches(std::string_view a, std::string_view b);

// Whether the text holds a letter outside the Latin script (IPA counts as
// outside; Latin-1, the Latin Extended blocks and full-width Latin do not).
bool has_non_latin(std::string_view text);

// The trimmed album name, or none when it says nothing: no words beyond
// filler, or a placeholder such as "Unknown Album".
std::optional<std::string> meaningful_album(std::optional<std::string_view> album);

}  // namespace tolvar::meta::pipeline
