#include "engine/tags/editor_helpers.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "base/whole_file.h"

namespace tolvar::engine::tags {

bool is_online_source(std::string_view name) {
  return name == "Discogs" || name == "Last.fm" || name == "MusicBrainz";
}

namespace {

bool is_musicbrainz_id_key(std::string_view key) {
  return key.size() >= 12 && key.starts_with("musicbrainz_") && key.ends_with("id");
}

}  // namespace

std::vector<SourcedTagRow> drop_online_tag_rows(std::vector<SourcedTagRow> rows) {
  std::erase_if(rows, [](const SourcedTagRow& r) {
    if (!is_online_source(r.source) || r.kind == "user") return false;
    return !(r.source == "MusicBrainz" && is_musicbrainz_id_key(r.key));
  });
  return rows;
}

std::vector<SourcedFieldRow> drop_online_field_rows(std::vector<SourcedFieldRow> rows) {
  std::erase_if(rows, [](const SourcedFieldRow& r) { return is_online_source(r.source); });
  return rows;
}

std::optional<std::string> plugin_json_read(const std::filesystem::path& folder) {
  // A plugin's description is small; anything far larger isn't one.
  auto text = base::read_whole_file(folder / "plugin.json", 1u << 20);
  if (!text) return std::nullopt;
  auto json = base::read_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto* label = base::json_member(*json, "album_fix");
  if (!label || !label->is_string()) return std::nullopt;
  const auto& s = label->get_ref<const std::string&>();
  std::string cut(base::cut_text(s, 40, s.size()));
  if (cut.empty()) return std::nullopt;
  return cut;
}

void tag_suggestions_job(const SuggestionsRequest& request) {
  if (!request.state) return;
  std::vector<SuggestionRow> rows;
  if (request.lookup) rows = request.lookup();
  {
    std::lock_guard lock(request.state->lock);
    if (request.state->generation != request.generation || !request.state->waiting) return;
    request.state->rows = std::move(rows);
  }
  if (request.notify && *request.notify) (*request.notify)();
}

}  // namespace tolvar::engine::tags
