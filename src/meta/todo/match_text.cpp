#include "meta/todo/match_text.h"

#include <array>

#include "base/text.h"
#include "meta/pipeline/text_fold.h"

namespace tolvar::meta::todo {
namespace {

// Plain forms of U+00C0 to U+017F; an empty entry is not a letter (× and ÷).
constexpr std::array<std::string_view, 0xC0> kLatinPlain = {
    "a",  "a",  "a",  "a", "a", "a", "ae", "c", "e", "e", "e",  "e",  "i", "i", "i", "i", "d", "n", "o", "o",
    "o",  "o",  "o",  "",  "o", "u", "u",  "u", "u", "y", "th", "ss", "a", "a", "a", "a", "a", "a", "ae", "c",
    "e",  "e",  "e",  "e", "i", "i", "i",  "i", "d", "n", "o",  "o",  "o", "o", "o", "",  "o", "u", "u", "u",
    "u",  "y",  "th", "y", "a", "a", "a",  "a", "a", "a", "c",  "c",  "c", "c", "c", "c", "c", "c", "d", "d",
    "d",  "d",  "e",  "e", "e", "e", "e",  "e", "e", "e", "e",  "e",  "g", "g", "g", "g", "g", "g", "g", "g",
    "h",  "h",  "h",  "h", "i", "i", "i",  "i", "i", "i", "i",  "i",  "i", "i", "ij", "ij", "j", "j", "k", "k",
    "k",  "l",  "l",  "l", "l", "l", "l",  "l", "l", "l", "l",  "n",  "n", "n", "n", "n", "n", "n", "n", "n",
    "o",  "o",  "o",  "o", "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s",
    "s",  "s",  "t",  "t", "t", "t", "t",  "t", "u", "u", "u", "u",  "u",  "u", "u", "u", "u", "u", "u", "u",
    "w",  "w",  "y",  "y", "y", "z", "z",  "z", "z", "z", "z", "s"};

struct FieldKeys {
  std::string_view field;
  std::array<std::string_view, 4> keys;
};

// The keys a file's captured tags may carry a logical field under.
constexpr std::array<FieldKeys, 10> kFieldKeys = {{
    {"title", {"title", "tit2", "\xc2\xa9nam", ""}},
    {"artist", {"artist", "tpe1", "\xc2\xa9" "art", ""}},
    {"album", {"album", "talb", "\xc2\xa9" "alb", ""}},
    {"albumartist", {"albumartist", "album artist", "album_artist", "tpe2"}},
    {"tracknumber", {"tracknumber", "track", "trck", "trkn"}},
    {"discnumber", {"discnumber", "disc", "tpos", "disk"}},
    {"tracktotal", {"tracktotal", "totaltracks", "track_total", ""}},
    {"disctotal", {"disctotal", "totaldiscs", "disc_total", ""}},
    {"musicbrainz_trackid", {"musicbrainz_trackid", "musicbrainz track id", "musicbrainz_recordingid", ""}},
    {"musicbrainz_albumid", {"musicbrainz_albumid", "musicbrainz album id", "", ""}},
}};

std::string word_form(std::string_view text) {
  return pipeline::fold_words(pipeline::fold_accents(base::to_lower_full(text)));
}

}  // namespace

bool same_text(std::string_view a, std::string_view b) {
  const std::string fa = word_form(a);
  const std::string fb = word_form(b);
  if (fa.empty() || fb.empty()) return false;
  if (fa == fb) return true;
  const float ab = pipeline::word_overlap(fa, fb);
  const float ba = pipeline::word_overlap(fb, fa);
  if (ab >= 1.0f || ba >= 1.0f) return true;
  return ab >= 0.75f && ba >= 0.75f;
}

std::optional<std::string> file_field(const std::vector<std::pair<std::string, std::string>>& tags,
                                      std::string_view field) {
  std::array<std::string_view, 4> keys{field, "", "", ""};
  for (const auto& entry : kFieldKeys) {
    if (entry.field == field) keys = entry.keys;
  }
  for (const auto key : keys) {
    if (key.empty()) continue;
    for (const auto& [k, v] : tags) {
      if (!base::ascii_iequal(k, key)) continue;
      std::size_t start = 0;
      while (start <= v.size()) {
        std::size_t cut = v.find('\0', start);
        if (cut == std::string::npos) cut = v.size();
        const std::string_view part = base::trim_white_space(std::string_view(v).substr(start, cut - start));
        if (!part.empty()) return std::string(part);
        start = cut + 1;
      }
    }
  }
  return std::nullopt;
}

std::string fold_for_match(std::string_view text) {
  const std::string lower = base::to_lower_full(text);
  std::string out;
  out.reserve(lower.size());
  std::size_t i = 0;
  while (i < lower.size()) {
    const char32_t c = base::next_char(lower, i);
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xC0 && c <= 0x17F) {
      const std::string_view plain = kLatinPlain[c - 0xC0];
      if (!plain.empty()) {
        out.append(plain);
        continue;
      }
    }
    if (base::is_alphanumeric(c)) base::append_char(out, c);
  }
  return out;
}

std::optional<std::uint64_t> leading_number(std::string_view text) {
  const std::string_view t = base::trim_white_space(text);
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(t[i] - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (i == 0) return std::nullopt;
  return n;
}

bool looks_like_extra_version(std::string_view title) {
  static constexpr std::array<std::string_view, 15> kMarks = {
      "live", "demo",    "bonus",     "remix",     "mix)",      "version",   "acoustic", "edit)",
      "instrumental", "session", "take", "remaster", "alternate", "rehearsal", "outtake"};
  const std::string lower = base::to_lower_full(title);
  for (const auto mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tolvar::meta::todo
