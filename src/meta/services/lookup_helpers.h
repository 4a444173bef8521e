#pragma once
// Small helpers the online lookups, the cover code, the To Do settings and
// the Inbox screens share. None reports an error: a failure is none, false
// or an absent key, and the caller decides what that means.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/store/records.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::services {

struct LookupKeys {
  std::optional<std::string> discogs_auth;
  std::optional<std::string> lastfm;
};
LookupKeys lastfm_key();

// "todo.rule.{kind}".
std::string todo_rule_key(todo::IssueKind kind);

// A release of a MusicBrainz answer as (id, label of its date, country and
// disambiguation); none without a text id or when the id is to be skipped.
std::optional<std::pair<std::string, std::string>> sibling_release_entry(const nlohmann::json& release,
                                                                          std::span<const std::string> skip);

// The audio extensions the cover code knows (wv, ape, wma and opus too).
bool is_audio_path(const std::filesystem::path& path);

// The file's own folder is `folder`, compared component by component.
bool lies_directly_in(const std::filesystem::path& folder, const std::filesystem::path& file);

// Size and times of a regular file; none for anything else.
std::optional<core::store::FileStamp> regular_file_facts(const std::filesystem::path& path);

// The text found most often (at least twice) under the key; ties go to the
// first in byte order.
std::optional<std::string> most_common_value(const std::map<std::string, std::vector<std::string>>& values,
                                             const std::string& key);

// The track lies under `first`, and, unless `include_second`, not under
// `second`.
bool track_under_folder_filter(core::store::Store& store, const std::filesystem::path& first,
                               const std::filesystem::path& second, bool include_second, std::int64_t track_id);

bool id_in_either_list(std::span<const std::int64_t> first, std::span<const std::int64_t> second, std::int64_t id);

// Recording, release and release-group ids, title, artist, album and album
// artist; each empty where the column is.
std::optional<std::array<std::string, 7>> track_catalogue_texts(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::meta::services
