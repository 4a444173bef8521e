#include "engine/keys_report.h"

#include <fmt/format.h>

#include "base/desktop_dirs.h"
#include "base/paths.h"
#include "base/service_keys.h"
#include "meta/services/discogs.h"

namespace tolvar::engine {

namespace fs = std::filesystem;

namespace {

std::string source_text(const base::KeyLookup& keys, std::string_view name) {
  const auto found = keys.find(name);
  if (!found) return "NOT FOUND";
  if (!found->file) return "environment";
  return base::path_text(*found->file);
}

}  // namespace

std::string key_source(const base::Env& env, const std::optional<fs::path>& data_folder,
                       const std::optional<fs::path>& program_folder, std::string_view name) {
  return source_text(base::KeyLookup(env, data_folder, program_folder), name);
}

std::string keys_log_text(const fs::path& data_folder, const base::Env& env) {
  fs::path data = data_folder;
  if (auto set = env.non_empty("TOLVAR_DATA")) data = *set;
  const base::KeyLookup keys(env, data, base::program_folder());
  return fmt::format("keys: ACOUSTID_KEY {} · LASTFM_API_KEY {} · Discogs {}", source_text(keys, "ACOUSTID_KEY"),
                     source_text(keys, "LASTFM_API_KEY"), meta::services::discogs_auth(keys).has_value() ? "set" : "NOT FOUND");
}

}  // namespace tolvar::engine
