#include "meta/services/lookup_helpers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/service_keys.h"
#include "core/store/paths.h"
#include "core/store/store.h"
#include "meta/services/discogs.h"

namespace tolvar::meta::services {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 14> kCoverAudioExtensions = {
    "wv", "mp3", "m4a", "mp4", "aac", "ogg", "oga", "wav", "aif", "ape", "wma", "flac", "opus", "aiff"};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> track_path(core::store::Store& store, std::int64_t id) {
  auto st = store.db().prepare_cached("SELECT path FROM tracks WHERE id = ?1");
  if (!st || !(*st)->bind_all(id)) return std::nullopt;
  auto row = (*st)->step();
  if (!row || !*row) return std::nullopt;
  return (*st)->text(0);
}

bool is_under(std::string_view path, const fs::path& folder) {
  return (core::store::normalised_path(path) + "/").starts_with(core::store::folder_prefix(base::path_text(folder)));
}

}  // namespace

LookupKeys lastfm_key() { return LookupKeys{discogs_auth(), base::env_key("LASTFM_API_KEY")}; }

std::string todo_rule_key(todo::IssueKind kind) { return "todo.rule." + std::string(todo::issue_kind_name(kind)); }

std::optional<std::pair<std::string, std::string>> sibling_release_entry(const nlohmann::json& release,
                                                                          std::span<const std::string> skip) {
  if (!release.is_object()) return std::nullopt;
  auto id = release.find("id");
  if (id == release.end() || !id->is_string()) return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (std::find(skip.begin(), skip.end(), text) != skip.end()) return std::nullopt;
  std::string label;
  for (const char* member : {"date", "country", "disambiguation"}) {
    auto it = release.find(member);
    if (it == release.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    if (!label.empty()) label += ' ';
    label += it->get_ref<const std::string&>();
  }
  return std::make_pair(text, std::move(label));
}

bool is_audio_path(const fs::path& path) {
  const std::string name = base::path_text(path.filename());
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  return std::find(kCoverAudioExtensions.begin(), kCoverAudioExtensions.end(), extension) !=
         kCoverAudioExtensions.end();
}

bool lies_directly_in(const fs::path& folder, const fs::path& file) {
  if (!file.has_parent_path()) return false;
  auto normal = [](const fs::path& p) {
    fs::path out;
    for (const auto& part : p) {
      if (part.empty() || part == ".") continue;
      out /= part;
    }
    return out;
  };
  return normal(file.parent_path()) == normal(folder);
}

std::optional<core::store::FileStamp> regular_file_facts(const fs::path& path) {
  auto meta = base::read_file_meta(path);
  if (!meta || !meta->is_regular) return std::nullopt;
  return core::store::file_stamp(*meta);
}

std::optional<std::string> most_common_value(const std::map<std::string, std::vector<std::string>>& values,
                                             const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  std::map<std::string, std::size_t> counts;  // byte order
  for (const auto& value : it->second) ++counts[value];
  std::optional<std::string> best;
  std::size_t best_count = 1;
  for (const auto& [value, count] : counts) {
    if (count > best_count) {
      best = value;
      best_count = count;
    }
  }
  return best;
}

bool track_under_folder_filter(core::store::Store& store, const fs::path& first, const fs::path& second,
                               bool include_second, std::int64_t track_id) {
  auto path = track_path(store, track_id);
  if (!path || !is_under(*path, first)) return false;
  return include_second || !is_under(*path, second);
}

bool id_in_either_list(std::span<const std::int64_t> first, std::span<const std::int64_t> second, std::int64_t id) {
  return std::find(first.begin(), first.end(), id) != first.end() ||
         std::find(second.begin(), second.end(), id) != second.end();
}

std::optional<std::array<std::string, 7>> track_catalogue_texts(core::store::Store& store, std::int64_t track_id) {
  auto st = store.db().prepare_cached(
      "SELECT COALESCE(mb_recording_id, ''), COALESCE(mb_release_id, ''), COALESCE(mb_release_group_id, ''), "
      "COALESCE(title, ''), COALESCE(artist, ''), COALESCE(album, ''), COALESCE(album_artist, '') FROM tracks "
      "WHERE id = ?1");
  if (!st || !(*st)->bind_all(track_id)) return std::nullopt;
  auto row = (*st)->step();
  if (!row || !*row) return std::nullopt;
  std::array<std::string, 7> texts;
  for (int i = 0; i < 7; ++i) texts[static_cast<std::size_t>(i)] = (*st)->text(i);
  return texts;
}

}  // namespace tolvar::meta::services
