#include "meta/pipeline/text_fold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.h"

namespace tolvar::meta::pipeline {
namespace {

// One decoded character and where its bytes lie; a negative code point marks
// bytes that aren't UTF-8.
struct Char {
  UChar32 cp;
  std::size_t begin;
  std::size_t end;
};

Char next_char(std::string_view s, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<std::int32_t>(s.size()), c);
  return {c, at, static_cast<std::size_t>(i)};
}


bool is_alphanumeric(UChar32 c) { return c >= 0 && base::is_alphanumeric(static_cast<char32_t>(c)); }

constexpr std::array<std::string_view, 13> kFillerWords = {
    "a",       "an",      "of",       "the",      "and",        "ost",       "deluxe",
    "edition", "version", "original", "remaster", "remastered", "soundtrack",
};

std::vector<std::string> words_of(std::string_view text) {
  const std::string lower = base::to_lower_full(text);
  std::vector<std::string> words;
  std::string word;
  auto finish = [&] {
    if (!word.empty() && std::find(kFillerWords.begin(), kFillerWords.end(), word) == kFillerWords.end()) {
      words.push_back(word);
    }
    word.clear();
  };
  for (std::size_t i = 0; i < lower.size();) {
    const Char c = next_char(lower, i);
    if (is_alphanumeric(c.cp)) {
      word.append(lower, c.begin, c.end - c.begin);
    } else {
      finish();
    }
    i = c.end;
  }
  finish();
  return words;
}

float overlap_of(const std::vector<std::string>& wa, const std::vector<std::string>& wb) {
  if (wa.empty() || wb.empty()) return 0.0f;
  std::size_t found = 0;
  for (const auto& w : wa) {
    if (std::find(wb.begin(), wb.end(), w) != wb.end()) ++found;
  }
  return static_cast<float>(found) / static_cast<float>(wa.size());
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

}  // namespace


std::string fold_accents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Char c = next_char(text, i);
    char plain = 0;
    const UChar32 cp = c.cp;
    if (cp >= 0xE0 && cp <= 0xE5) plain = 'a';
    else if (cp == 0xE7) plain = 'c';
    else if (cp >= 0xE8 && cp <= 0xEB) plain = 'e';
    else if (cp >= 0xEC && cp <= 0xEF) plain = 'i';
    else if (cp == 0xF1) plain = 'n';
    else if ((cp >= 0xF2 && cp <= 0xF6) || cp == 0xF8) plain = 'o';
    else if (cp >= 0xF9 && cp <= 0xFC) plain = 'u';
    else if (cp == 0xFD || cp == 0xFF) plain = 'y';
    else if (cp == 0x60 || cp == 0x2018 || cp == 0x2019) plain = '\'';
    if (plain != 0) {
      out.push_back(plain);
    } else {
      out.append(text, c.begin, c.end - c.begin);
    }
    i = c.end;
  }
  return out;
}

std::string fold_words(std::string_view text) { return join_words(words_of(text)); }

float word_overlap(std::string_view a, std::string_view b) { return overlap_of(words_of(a), words_of(b)); }

Similarity similar_enough(std::string_view a, std::string_view b) {
  const float overlap = word_overlap(a, b);
  return {overlap >= 0.6f, overlap};
}

bool mb_title_matches(std::string_view a, std::string_view b) {
  const std::string fa = fold_accents(base::to_lower_full(a));
  const std::string fb = fold_accents(base::to_lower_full(b));
  const auto wa = words_of(fa);
  const auto wb = words_of(fb);
  const std::size_t la = join_words(wa).size();
  const std::size_t lb = join_words(wb).size();
  const bool a_shorter = la <= lb;
  const auto& ws = a_shorter ? wa : wb;
  const auto& wl = a_shorter ? wb : wa;
  if (ws.empty()) return false;
  return overlap_of(ws, wl) >= 1.0f;
}

bool has_non_latin(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Char c = next_char(text, i);
    i = c.end;
    const UChar32 cp = c.cp;
    if (cp < 0x250 || !u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) continue;
    const bool latin = (cp >= 0x1E00 && cp <= 0x1EFF) || (cp >= 0x2C60 && cp <= 0x2C7F) ||
                       (cp >= 0xA720 && cp <= 0xA7FF) || (cp >= 0xFF21 && cp <= 0xFF3A) ||
                       (cp >= 0xFF41 && cp <= 0xFF5A);
    if (!latin) return true;
  }
  return false;
}

std::optional<std::string> meaningful_album(std::optional<std::string_view> album) {
  if (!album) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*album);
  const std::string key = fold_words(fold_accents(base::to_lower_full(trimmed)));
  static constexpr std::array<std::string_view, 6> kPlaceholders = {
      "none", "album", "unknown", "untitled", "no album", "unknown album",
  };
  if (key.empty() || std::find(kPlaceholders.begin(), kPlaceholders.end(), key) != kPlaceholders.end()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace tolvar::meta::pipeline
