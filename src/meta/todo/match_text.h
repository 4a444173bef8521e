#pragma once
// Small text and file-tag readers the checks and fixes share with the
// identification steps: loose title equality, a file's value for a logical
// field, a folded form for exact-but-forgiving comparison, leading numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar::meta::todo {

// Accents folded, words folded, then equal, or one side's words all found in
// the other, or both sides at least three quarters found. Empty never matches.
bool same_text(std::string_view a, std::string_view b);

// A file's value for a logical field ("title", "artist", "album",
// "albumartist", "tracknumber", "discnumber", "tracktotal", "disctotal",
// "musicbrainz_trackid", "musicbrainz_albumid"), from any key that stands for
// it (ASCII case ignored); multi-values split at NUL, the first non-blank one
// kept. None when the file has none.
std::optional<std::string> file_field(const std::vector<std::pair<std::string, std::string>>& tags,
                                      std::string_view field);

// Lower-cased, Latin-1 and Latin Extended-A letters with marks in their plain
// forms ("ß" → "ss", "æ" → "ae", "þ" → "th"), and only letters and digits kept.
std::string fold_for_match(std::string_view text);

// The digits at the start of the trimmed text as a number ("3/12" gives 3,
// "0" gives 0); none without a leading digit or on overflow.
std::optional<std::uint64_t> leading_number(std::string_view text);

// Whether a song title names another take of a song rather than the song
// itself: a live cut, a demo, a remix, a bonus version and the like.
bool looks_like_extra_version(std::string_view title);

}  // namespace tolvar::meta::todo
