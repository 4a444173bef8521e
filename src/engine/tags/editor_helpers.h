#pragma once
// Small pieces the tag editors, the tag writer and the plugin rows share:
// which sources count as online, filtering online rows out of what goes into
// files, the plugin's album-fix label, and the background job that fills a
// tag form's suggestions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::engine::tags {

// "Discogs", "Last.fm" and "MusicBrainz", byte for byte.
bool is_online_source(std::string_view name);

// A tag row as the tag writer reads it: (source, kind, key, value).
struct SourcedTagRow {
  std::string source;
  std::string kind;
  std::string key;
  std::string value;
  friend bool operator==(const SourcedTagRow&, const SourcedTagRow&) = default;
};

// A field row as the store hands it: (source, three texts, a number).
struct SourcedFieldRow {
  std::string source;
  std::string a;
  std::string b;
  std::string c;
  std::int64_t n = 0;
  friend bool operator==(const SourcedFieldRow&, const SourcedFieldRow&) = default;
};

// Without the online-sourced rows, order kept. The user's own tags stay, and
// so do MusicBrainz's "musicbrainz_…id" keys: those identify the song.
std::vector<SourcedTagRow> drop_online_tag_rows(std::vector<SourcedTagRow> rows);
std::vector<SourcedFieldRow> drop_online_field_rows(std::vector<SourcedFieldRow> rows);

// The "album_fix" label of the plugin in `folder` (its first 40 characters);
// none without a readable plugin.json, a string label or a non-empty one.
std::optional<std::string> plugin_json_read(const std::filesystem::path& folder);

// One suggestion row of the tag form: a field and what a source says of it.
struct SuggestionRow {
  std::string field;
  std::string value;
  std::vector<std::string> sources;
  friend bool operator==(const SuggestionRow&, const SuggestionRow&) = default;
};

// What a tag form shares with its suggestions lookup, behind its own lock.
struct SuggestionState {
  std::mutex lock;
  std::uint64_t generation = 0;
  bool waiting = false;
  std::vector<SuggestionRow> rows;
};

struct SuggestionsRequest {
  // The lookup and the grouping of its answer into rows; runs without any lock.
  std::function<std::vector<SuggestionRow>()> lookup;
  std::shared_ptr<SuggestionState> state;
  std::shared_ptr<std::function<void()>> notify;
  std::uint64_t generation = 0;
};

// Runs the lookup and hands its rows to the form only while the form still
// waits for this request; a newer request or a form that stopped waiting
// wins, and then nobody is woken.
void tag_suggestions_job(const SuggestionsRequest& request);

}  // namespace tolvar::engine::tags
