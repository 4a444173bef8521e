#include "meta/pipeline/tag_rows.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/store/store.h"
#include "meta/pipeline/text_fold.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::pipeline {

std::string_view source_name(MetaSource source) {
  switch (source) {
    case MetaSource::LastFm:
      return "Last.fm";
    case MetaSource::Discogs:
      return "Discogs";
    case MetaSource::MusicBrainz:
      return "MusicBrainz";
    case MetaSource::Spotify:
      return "Spotify";
  }
  return "";
}

void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, std::string_view value) {
  const std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return;
  const bool known = std::any_of(fields.begin(), fields.end(), [&](const DetailField& f) {
    return f.source == source && f.level == level && f.name == name && f.value == trimmed;
  });
  if (known) return;
  fields.push_back(DetailField{std::string(name), std::string(trimmed), std::string(level), source});
}

void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, const std::string& value) {
  add_detail_field(fields, source, level, name, std::string_view(value));
}

void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, const char* value) {
  add_detail_field(fields, source, level, name, std::string_view(value));
}

std::string detail_value_text(MetaSource source, const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (source == MetaSource::LastFm) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(n);
    }
    return {};
  }
  if (value.is_number()) return value.dump();
  return {};
}

void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, const nlohmann::json& value) {
  add_detail_field(fields, source, level, name, detail_value_text(source, value));
}

base::Result<void> store_file_tag_rows(core::store::Store& store, std::int64_t track_id, const tags::FileTags& tags) {
  if (tags.error) return {};
  const core::store::ReplaceScope scope{{core::store::ScopePair{"File", std::string(core::store::kAnyLevel)}}};
  std::vector<core::store::TextTag> text_tags;
  for (const auto& item : tags.text_tags) text_tags.push_back({"File", item.kind, "recording", item.name, 1.0f});
  std::vector<core::store::TrackField> fields;
  for (const auto& [key, value] : tags.pairs) {
    if (key != "tolvar_tags") fields.push_back({"File", "recording", key, value});
  }
  TRY(store.replace_text_tags(track_id, scope, text_tags));
  TRY(store.replace_track_fields(track_id, scope, fields));
  return {};
}

}  // namespace tolvar::meta::pipeline
