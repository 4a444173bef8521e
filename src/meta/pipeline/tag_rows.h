#pragma once
// The two rows in which the service clients hand what they gathered about a
// song to the tag stage: `TagRow` for genres, tags, credits and the title,
// `DetailField` for named detail values. Both become rows of the library
// database, their source stored by name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::tags {
struct FileTags;
}

namespace tolvar::meta::pipeline {

enum class MetaSource : std::uint8_t {
  LastFm = 0,
  Discogs = 1,
  MusicBrainz = 2,
  Spotify = 3,
};

// The name stored in the `source` column: "Last.fm", "Discogs", "MusicBrainz", "Spotify".
std::string_view source_name(MetaSource source);

struct TagRow {
  std::string name;
  std::string kind;
  std::string level;
  float weight = 0.0f;
  MetaSource source = MetaSource::LastFm;

  friend bool operator==(const TagRow&, const TagRow&) = default;
};

struct DetailField {
  std::string name;
  std::string value;  // trimmed, never empty
  std::string level;
  MetaSource source = MetaSource::LastFm;

  friend bool operator==(const DetailField&, const DetailField&) = default;
};

// Appends a field unless its trimmed value is empty or the list already holds
// the same source, level, name and value, so a list never repeats a field.
void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, std::string_view value);

// Owned and literal texts take the same road (spelled out so that a text
// never reads as a JSON value).
void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, const std::string& value);
void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, const char* value);

// The same for a value read from a service's answer. Last.fm's builder takes
// texts and integers only; the Discogs and MusicBrainz builders take any
// number as its JSON text. Any other value adds nothing.
void add_detail_field(std::vector<DetailField>& fields, MetaSource source, std::string_view level,
                      std::string_view name, const nlohmann::json& value);

// The text a JSON value gives under the source's rule; empty when it gives none.
std::string detail_value_text(MetaSource source, const nlohmann::json& value);

// A file's own tags as the song's "File" rows: its text tags in `text_tag`,
// its other items (not "tolvar_tags") in `track_field`, both replacing the
// earlier "File" rows. Tags read with an error write nothing.
base::Result<void> store_file_tag_rows(core::store::Store& store, std::int64_t track_id, const tags::FileTags& tags);

}  // namespace tolvar::meta::pipeline
