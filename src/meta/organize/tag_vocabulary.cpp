#include "meta/organize/tag_vocabulary.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/store/store.h"
#include "tagkey/genre_key.h"

namespace tolvar::meta::organize {

using base::Result;
using core::store::Store;

namespace {

constexpr std::string_view kSharedTagTables =
    "CREATE TABLE IF NOT EXISTS tolvar_tag (track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE, key "
    "TEXT NOT NULL, value TEXT NOT NULL, installs INTEGER NOT NULL DEFAULT 0, manual_installs INTEGER NOT NULL "
    "DEFAULT 0, approved_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (track_id, key, value)); CREATE TABLE IF NOT "
    "EXISTS tolvar_tag_fetch (track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE, rec TEXT NOT "
    "NULL, fetched_at INTEGER NOT NULL); CREATE TABLE IF NOT EXISTS tolvar_tag_state (k TEXT PRIMARY KEY, v INTEGER "
    "NOT NULL);";

constexpr std::string_view kOutsideSources[] = {"MusicBrainz", "Discogs", "Last.fm", "Spotify"};

std::string placeholders(std::size_t from, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}?{}", i == 0 ? "" : ",", from + i);
  return out;
}

}  // namespace

Result<tagkey::TagKeyMap> vocab_from_library(Store& store, const std::vector<std::string>& kinds, bool skip_outside,
                                             bool prefer_first) {
  tagkey::TagKeyMap vocab(prefer_first);
  if (kinds.empty()) return vocab;
  // The outside sources are bound like the kinds, never pasted in.
  const std::string exclusion =
      skip_outside ? fmt::format(" AND source NOT IN ({})", placeholders(kinds.size() + 1, std::size(kOutsideSources)))
                   : std::string();
  {
    auto st = TRY(store.db().prepare(fmt::format(
        "SELECT name, COUNT(DISTINCT track_id), MIN(rowid) FROM text_tag WHERE kind IN ({}){} GROUP BY name ORDER BY 3",
        placeholders(1, kinds.size()), exclusion)));
    int at = 1;
    for (const auto& k : kinds) TRY(st.bind(at++, std::string_view(k)));
    if (skip_outside) {
      for (auto s : kOutsideSources) TRY(st.bind(at++, s));
    }
    while (TRY(st.step())) vocab.add(st.text(0), st.int64(1), kFromLibraryTags);
  }
  TRY(store.db().execute_batch(kSharedTagTables));
  {
    auto st = TRY(store.db().prepare(fmt::format(
        "SELECT value, COUNT(DISTINCT track_id) FROM tolvar_tag WHERE lower(key) IN ({}) GROUP BY value",
        placeholders(1, kinds.size()))));
    int at = 1;
    for (const auto& k : kinds) TRY(st.bind(at++, std::string_view(k)));
    while (TRY(st.step())) {
      const std::string value = st.text(0);
      vocab.add(value, st.int64(1), kFromCrowdTags);
      vocab.set_display(value, kFromSharedVocabulary);
    }
  }
  return vocab;
}

tagkey::TagKeyMap vocab_with_pending(const tagkey::TagKeyMap& vocabulary, const std::vector<PendingVocabEntry>& pending) {
  tagkey::TagKeyMap copy = vocabulary;
  for (const auto& p : pending) {
    copy.add(p.name, p.count, kFromSharedVocabulary);
    if (p.preferred) copy.set_display(p.name, kFromSharedVocabulary);
  }
  return copy;
}

std::pair<std::string, std::string> split_typed_prefix(std::string_view suggestion, std::string_view typed) {
  std::size_t t = 0;
  while (t < typed.size()) {
    std::size_t next = t;
    if (!base::is_white_space(base::next_char(typed, next))) break;
    t = next;
  }
  const std::pair<std::string, std::string> no_match{std::string(), std::string(suggestion)};
  if (t >= typed.size()) return no_match;
  std::size_t s = 0;
  while (t < typed.size()) {
    if (s >= suggestion.size()) return no_match;
    const std::size_t t_start = t;
    base::next_char(typed, t);
    const std::size_t s_start = s;
    base::next_char(suggestion, s);
    if (tagkey::fold_tag_text(typed.substr(t_start, t - t_start)) !=
        tagkey::fold_tag_text(suggestion.substr(s_start, s - s_start))) {
      return no_match;
    }
  }
  return {std::string(suggestion.substr(0, s)), std::string(suggestion.substr(s))};
}

}  // namespace tolvar::meta::organize
