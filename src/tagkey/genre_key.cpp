#include "tagkey/genre_key.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/text.h"

namespace tolvar::tagkey {

namespace {

// Accented letters (already lower-cased) and quote marks, and what they fold
// to. Letters outside this table keep their accents unless written with a
// separate combining mark.
struct FoldRange {
  char32_t first;
  char32_t last;
  const char* to;
};

constexpr FoldRange kFoldRanges[] = {
    {0x0060, 0x0060, "'"},  {0x00B4, 0x00B4, "'"},  {0x02BC, 0x02BC, "'"},  {0x2018, 0x2019, "'"},
    {0x00E0, 0x00E5, "a"},  {0x0101, 0x0101, "a"},  {0x0103, 0x0103, "a"},  {0x0105, 0x0105, "a"},
    {0x00E6, 0x00E6, "ae"}, {0x00E7, 0x00E7, "c"},  {0x0107, 0x0107, "c"},  {0x0109, 0x0109, "c"},
    {0x010B, 0x010B, "c"},  {0x010D, 0x010D, "c"},  {0x00F0, 0x00F0, "d"},  {0x010F, 0x010F, "d"},
    {0x0111, 0x0111, "d"},  {0x00E8, 0x00EB, "e"},  {0x0113, 0x0113, "e"},  {0x0115, 0x0115, "e"},
    {0x0117, 0x0117, "e"},  {0x0119, 0x0119, "e"},  {0x011B, 0x011B, "e"},  {0x011D, 0x011D, "g"},
    {0x011F, 0x011F, "g"},  {0x0121, 0x0121, "g"},  {0x0123, 0x0123, "g"},  {0x0125, 0x0125, "h"},
    {0x0127, 0x0127, "h"},  {0x00EC, 0x00EF, "i"},  {0x0129, 0x0129, "i"},  {0x012B, 0x012B, "i"},
    {0x012D, 0x012D, "i"},  {0x012F, 0x012F, "i"},  {0x0131, 0x0131, "i"},  {0x0135, 0x0135, "j"},
    {0x0137, 0x0137, "k"},  {0x013A, 0x013A, "l"},  {0x013C, 0x013C, "l"},  {0x013E, 0x013E, "l"},
    {0x0140, 0x0140, "l"},  {0x0142, 0x0142, "l"},  {0x00F1, 0x00F1, "n"},  {0x0144, 0x0144, "n"},
    {0x0146, 0x0146, "n"},  {0x0148, 0x0148, "n"},  {0x00F2, 0x00F6, "o"},  {0x00F8, 0x00F8, "o"},
    {0x014D, 0x014D, "o"},  {0x014F, 0x014F, "o"},  {0x0151, 0x0151, "o"},  {0x0153, 0x0153, "oe"},
    {0x0155, 0x0155, "r"},  {0x0157, 0x0157, "r"},  {0x0159, 0x0159, "r"},  {0x015B, 0x015B, "s"},
    {0x015D, 0x015D, "s"},  {0x015F, 0x015F, "s"},  {0x0161, 0x0161, "s"},  {0x0219, 0x0219, "s"},
    {0x00DF, 0x00DF, "ss"}, {0x0163, 0x0163, "t"},  {0x0165, 0x0165, "t"},  {0x0167, 0x0167, "t"},
    {0x021B, 0x021B, "t"},  {0x00FE, 0x00FE, "th"}, {0x00F9, 0x00FC, "u"},  {0x0169, 0x0169, "u"},
    {0x016B, 0x016B, "u"},  {0x016D, 0x016D, "u"},  {0x016F, 0x016F, "u"},  {0x0171, 0x0171, "u"},
    {0x0173, 0x0173, "u"},  {0x0175, 0x0175, "w"},  {0x00FD, 0x00FD, "y"},  {0x00FF, 0x00FF, "y"},
    {0x0177, 0x0177, "y"},  {0x017A, 0x017A, "z"},  {0x017C, 0x017C, "z"},  {0x017E, 0x017E, "z"},
};

// Everything in the table but the quote marks lies below this, so a flat
// array answers the common case without a search.
constexpr char32_t kFlatEnd = 0x0180;

const std::array<const char*, kFlatEnd>& flat_fold_table() {
  static const auto table = [] {
    std::array<const char*, kFlatEnd> t{};
    for (const auto& r : kFoldRanges) {
      for (char32_t c = r.first; c <= r.last && c < kFlatEnd; ++c) t[c] = r.to;
    }
    return t;
  }();
  return table;
}

const char* fold_replacement(char32_t c) {
  if (c < kFlatEnd) return flat_fold_table()[c];
  for (const auto& r : kFoldRanges) {
    if (c >= r.first && c <= r.last) return r.to;
  }
  return nullptr;
}

bool is_combining_diacritic(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

// Appends the characters of a text while collapsing white space: a run
// becomes one space, written only once something follows it.
class SpaceCollapser {
 public:
  explicit SpaceCollapser(std::string& out) : out_(out) {}

  // An ASCII character, the common case, without the general path's calls.
  void push_ascii(char c) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      space_pending_ = !out_.empty();
      return;
    }
    flush_space();
    out_.push_back(c);
  }

  void push(char32_t c) {
    if (base::is_white_space(c)) {
      space_pending_ = !out_.empty();
      return;
    }
    flush_space();
    base::append_char(out_, c);
  }

  // A replacement text that holds no white space.
  void push_text(const char* text) {
    flush_space();
    out_ += text;
  }

 private:
  void flush_space() {
    if (space_pending_) out_.push_back(' ');
    space_pending_ = false;
  }

  std::string& out_;
  bool space_pending_ = false;
};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"rnb", "randb"},
    {"rhythmandblues", "randb"},
    {"dnb", "drumandbass"},
    {"dandb", "drumandbass"},
    {"drumnbass", "drumandbass"},
    {"rocknroll", "rockandroll"},
    {"edm", "electronicdancemusic"},
    {"idm", "intelligentdancemusic"},
    {"ukg", "ukgarage"},
    {"altrock", "alternativerock"},
    {"altcountry", "alternativecountry"},
    {"altpop", "alternativepop"},
    {"progrock", "progressiverock"},
    {"progmetal", "progressivemetal"},
    {"psytrance", "psychedelictrance"},
    {"ost", "originalsoundtrack"},
    {"jrock", "japaneserock"},
};

bool is_and_word(std::string_view w) { return w == "n" || w == "'n" || w == "n'" || w == "'n'"; }

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  SpaceCollapser sink(out);
  for (std::size_t i = 0; i < text.size();) {
    if (const char b = text[i]; static_cast<unsigned char>(b) < 0x80) {
      sink.push_ascii(b);
      ++i;
    } else {
      sink.push(base::next_char(text, i));
    }
  }
  return out;
}

std::string fold_tag_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  SpaceCollapser sink(out);
  for (std::size_t i = 0; i < text.size();) {
    // Most tag text is ASCII, which needs no character data.
    if (const char b = text[i]; static_cast<unsigned char>(b) < 0x80) {
      ++i;
      if (b >= 'A' && b <= 'Z') {
        sink.push_ascii(static_cast<char>(b + ('a' - 'A')));
      } else if (b == '`') {
        sink.push_text("'");
      } else {
        sink.push_ascii(b);
      }
      continue;
    }
    char32_t c = base::next_char(text, i);
    if (c == 0x3000) {
      c = 0x20;
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      c -= 0xFEE0;
    }
    char32_t lower[3];
    const int n = base::lower_alone(c, lower);
    for (int k = 0; k < n; ++k) {
      const char32_t l = lower[k];
      if (is_combining_diacritic(l)) continue;
      if (const char* to = fold_replacement(l)) {
        sink.push_text(to);
      } else {
        sink.push(l);
      }
    }
  }
  return out;
}

std::string genre_key(std::string_view text) { return detail::key_of_folded(fold_tag_text(text)); }

std::string detail::key_of_folded(std::string_view f) {
  std::size_t word_count = 1;
  for (char ch : f) word_count += ch == ' ';

  std::string key;
  key.reserve(f.size());
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < word_count; ++pos) {
    std::size_t end = f.find(' ', start);
    if (end == std::string_view::npos) end = f.size();
    const std::string_view word = f.substr(start, end - start);
    start = end + 1;

    // "Rock n Roll": an inner n is "and"; a first or last one ("N Sync") is a word.
    if (pos > 0 && pos + 1 < word_count && is_and_word(word)) {
      key += "and";
      continue;
    }
    // "&" on its own would otherwise become the key "and", a genre of its own.
    const bool lone_char = word_count == 1 && base::char_count(word) == 1;
    for (std::size_t i = 0; i < word.size();) {
      const char32_t c = base::next_char(word, i);
      if (c == '&') {
        if (!lone_char) key += "and";
      } else if (c < 0x80) {
        if (is_ascii_alnum(c)) key.push_back(static_cast<char>(c));
      } else if (base::is_alphanumeric(c)) {
        base::append_char(key, c);
      }
    }
  }

  if (key.empty()) return std::string(f);
  for (const auto& [alias, value] : kAliases) {
    if (key == alias) return std::string(value);
  }
  return key;
}

bool same_genre(std::string_view a, std::string_view b) { return genre_key(a) == genre_key(b); }

}  // namespace tolvar::tagkey
