#pragma once
// MusicBrainz answers read into the records the pipeline works with: above all
// `RecordingMatch`, one recording placed on one of its releases. Readers never
// fail on an answer: a missing or mistyped member reads as empty or absent.
// Only the operations that send a request can fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "meta/pipeline/tag_rows.h"

namespace tolvar::meta::services {

class HttpClient;

// A text and where it came from ("mb-alias", "mb-sort-name", "mb-en-release",
// "mb-latn-release").
struct LabelledText {
  std::string text;
  std::string label;
  friend bool operator==(const LabelledText&, const LabelledText&) = default;
};

struct CreditPart {
  std::string name;
  std::string joinphrase;
  std::optional<std::string> artist_id;
  friend bool operator==(const CreditPart&, const CreditPart&) = default;
};

struct RecordingMatch {
  std::optional<std::int64_t> track_no;
  std::optional<double> length;  // seconds
  std::string recording_id;
  std::string title;
  std::string artist;
  std::optional<std::string> artist_id;
  std::vector<CreditPart> album_credits;
  std::optional<std::string> release_group_id;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> release_id;
  std::optional<LabelledText> title_override;
  std::optional<LabelledText> album_override;
  nlohmann::json answer;  // the recording answer the match was built from
  std::int32_t score = 0;
};

// A release with a cover that the record visuals can show as an edition.
struct Edition {
  std::string release_id;
  bool format_differs = false;
  std::string label;
};

// Each credit element's "name" followed by its "joinphrase".
std::string credit_text(const nlohmann::json& credit);

// Building and moving matches; none of these sends a request.
RecordingMatch build_recording_match(const nlohmann::json& answer, const nlohmann::json* release_entry);
std::int32_t release_score(std::optional<std::string_view> album_hint, const nlohmann::json& entry);
// The best entry: highest score, then earliest date (undated last), then first.
const nlohmann::json* pick_release(const nlohmann::json& releases, std::optional<std::string_view> album_hint);
RecordingMatch recording_first_release(const nlohmann::json& answer);
RecordingMatch release_from_recording(const RecordingMatch& match, std::optional<std::string_view> album_hint);
RecordingMatch match_without_release(const RecordingMatch& match);
RecordingMatch match_on_release_id(const nlohmann::json& answer, std::string_view release_id);
// The match moved onto a full release answer, or none when the release
// doesn't hold the recording. The match passed in is left as it was.
std::optional<RecordingMatch> place_on_release(const RecordingMatch& match, const nlohmann::json& release_answer);
std::optional<RecordingMatch> match_on_release_answer(const nlohmann::json& answer,
                                                      const nlohmann::json& release_answer);
std::optional<RecordingMatch> match_for_release_track(const nlohmann::json& track,
                                                      const nlohmann::json& release_answer);
// Takes the given answer but keeps the releases the match already knew.
void merge_recording_releases(RecordingMatch& match, const nlohmann::json& answer);
std::vector<std::string> recording_release_titles(const RecordingMatch& match);
// Removes the entries with that id; with none, the entries that have no id.
void drop_release_by_id(nlohmann::json& releases, std::optional<std::string_view> id);

// Operations that ask the service.
base::Result<std::optional<RecordingMatch>> recording_match_by_id(const HttpClient& client,
                                                                  std::string_view recording_id,
                                                                  std::optional<std::string_view> album_hint);
base::Result<std::optional<RecordingMatch>> recording_on_release(const HttpClient& client,
                                                                 std::string_view recording_id,
                                                                 std::string_view release_id);
// Swaps in the wide answer (relations, aliases, tags) unless the match has it
// already; a failed request leaves the match as it was.
void widen_match_answer(const HttpClient& client, RecordingMatch& match);
base::Result<std::optional<LabelledText>> fetch_artist_latin_name(const HttpClient& client,
                                                                  std::string_view artist_id);

// Tags, credits and names.
std::vector<pipeline::TagRow> relation_credits(const nlohmann::json& answer, float weight);
std::vector<pipeline::TagRow> recording_tags(const nlohmann::json& answer);
std::optional<std::vector<pipeline::TagRow>> artist_tags_from_answer(const nlohmann::json& answer,
                                                                     std::string_view artist_id);
bool is_wide_answer(const nlohmann::json& answer);
std::optional<LabelledText> artist_latin_name(const nlohmann::json& artist);
std::string flip_sort_name(std::string_view text);

// Latin names already asked for in a run, by artist id; a failed ask is kept
// as none.
using LatinNameMemo = std::unordered_map<std::string, std::optional<LabelledText>>;
std::optional<LabelledText> artist_latin_name_cached(LatinNameMemo& memo, const HttpClient& client,
                                                     std::string_view artist_id);

// Appends a MusicBrainz field when the value has more than white space; the
// value is kept as given.
void push_field_row(std::vector<pipeline::DetailField>& rows, std::string_view field, std::string_view level,
                    std::optional<std::string_view> value);

// Release answers.
std::vector<nlohmann::json> release_tracks_of(const nlohmann::json& release);
std::int64_t release_track_count(const nlohmann::json& release);

// Title and alias rules.
std::optional<std::string> english_alias(const nlohmann::json& entity);
std::pair<std::optional<LabelledText>, std::optional<LabelledText>> latin_release_titles(
    const nlohmann::json& answer, const nlohmann::json* release_entry, std::string_view title,
    std::optional<std::string_view> album);

// For the record visuals.
std::optional<std::string> english_primary_alias(const nlohmann::json& alias);
std::optional<Edition> edition_of_release(const std::vector<std::string>& excluded_ids, std::string_view wanted_format,
                                          const nlohmann::json& entry);

}  // namespace tolvar::meta::services
