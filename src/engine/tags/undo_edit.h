#pragma once
// The edit that undoes a tag save, built from the library just before the
// save is sent, and the reader of which value a field shows for a song.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/tags/tag_edit.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::tags {

// The value a field shows and where it comes from: "You", the source's
// name, "File" for the file's own tag, or empty with no value.
struct SourcedValue {
  std::string source;
  std::string value;
  friend bool operator==(const SourcedValue&, const SourcedValue&) = default;
};
SourcedValue field_value_and_source(const std::vector<std::pair<std::string, std::string>>& values_by_source,
                                    const std::vector<std::pair<std::string, std::string>>& file_tags,
                                    std::string_view field);

base::Result<TagEdit> undo_edit_from(core::store::Store& store, const TagEdit& save);
// Opens its own connection; none when the store can't be opened or read.
std::optional<TagEdit> undo_record_for(const std::filesystem::path& db, const TagEdit& save);

}  // namespace tolvar::engine::tags
