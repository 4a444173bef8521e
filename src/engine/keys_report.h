#pragma once
// Where each service key comes from, for the log, so a user can see at a
// glance why a service isn't used. Never shows a value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace tolvar::engine {

// "environment", the full path of the key file the lookup uses, or "NOT FOUND".
std::string key_source(const base::Env& env, const std::optional<std::filesystem::path>& data_folder,
                       const std::optional<std::filesystem::path>& program_folder, std::string_view name);

// "keys: ACOUSTID_KEY {} · LASTFM_API_KEY {} · Discogs {}". The data folder
// is TOLVAR_DATA when set, else the one given.
std::string keys_log_text(const std::filesystem::path& data_folder, const base::Env& env = base::process_env());

}  // namespace tolvar::engine
