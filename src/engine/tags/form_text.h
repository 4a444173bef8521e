#pragma once
// The tag editor's small text rules: matching a typed filter against a row,
// labels of tag keys, source names, the common value of several songs, the
// pills under a field and the "did you mean?" list of a tag box.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meta/services/tag_vocabulary.h"

namespace tolvar::engine::tags {

// A signed 64-bit whole number: an optional "+" or "-", then ASCII digits
// only, without overflow. A sign alone is none.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// "1,234,567"; a negative number keeps its "-" in front.
std::string format_grouped(std::int64_t n);

// The trimmed, lower-cased query is empty, occurs in one of the lower-cased
// texts, or each of its words occurs in at least one of them.
bool text_matches_any(std::string_view query, const std::vector<std::string_view>& texts);
// The row filter of the tag form: title, artist, album and path.
bool row_matches(std::string_view query, const std::vector<std::string_view>& texts);

// The label of a tag key without a fixed one: "prefix:name" gives
// "Name (prefix)"; else "lastfm_"/"discogs_" dropped, "_" as blanks, capital first.
std::string generic_tag_label(std::string_view key);

// "MusicBrainz" for "MB", "Discogs" for "DC", "Last.fm" for any other code.
std::vector<std::string> source_names(const std::vector<std::string>& codes);

// The value every song shares, "Mixed" when they differ, none when no song has one.
std::optional<std::string> common_or_mixed(const std::vector<std::optional<std::string>>& values);

// One completion shown under a box: the lead that matches the typed text,
// the rest of it, and its note.
struct SuggestionView {
  std::string hit;
  std::string rest;
  std::string n;
  friend bool operator==(const SuggestionView&, const SuggestionView&) = default;
};
// `typed` is already trimmed and lower-cased. The cut never splits a character.
std::vector<SuggestionView> split_at_typed(const std::vector<std::pair<std::string, std::string>>& suggestions,
                                           std::string_view typed);

// One suggested value shown under a field or a tag box.
struct PillView {
  std::string text;
  std::string meta;
  std::string tip;
  // 0 the current value, 1 a file value that differs, 2 a source value that differs.
  std::uint8_t kind = 0;
  friend bool operator==(const PillView&, const PillView&) = default;
};

// A value the songs' own files carry, and how many songs carry it.
struct FileValue {
  std::string value;
  std::int64_t count = 0;
  friend bool operator==(const FileValue&, const FileValue&) = default;
};
// A value a source gives, with the sources' abbreviations.
struct SourceValue {
  std::string value;
  std::vector<std::string> sources;
  friend bool operator==(const SourceValue&, const SourceValue&) = default;
};

PillView file_value_pill(const FileValue& entry, const std::vector<SourceValue>& source_values,
                         std::string_view current);

using TagLookupResult = meta::services::TagLookupResult;
struct BoxSuggestion {
  std::string text;
  std::string hint;
  friend bool operator==(const BoxSuggestion&, const BoxSuggestion&) = default;
};
// The list a tag box shows while it asks to confirm a typed tag: up to 5
// close spellings that aren't chips yet, then the typed text as "new".
std::vector<BoxSuggestion> close_spellings(int box, const std::vector<TagLookupResult>& results,
                                           const std::vector<std::string>& chips, std::string_view typed);

}  // namespace tolvar::engine::tags
