#pragma once
// The client of the vendor's shared cache of computed vectors, made with this
// installation's identity.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvar::meta::services {

inline constexpr std::string_view kDefaultCacheUrl = "https://cache.tolvar.app";
inline constexpr std::string_view kDefaultModelsUrl = "https://download.tolvar.app/models/v1";

struct CacheClient {
  std::string base_url;
  std::string install_id;
  // Proves the install id is ours; a secret: it goes into the request header
  // and nowhere else (never a log line, an error text or a test's output).
  std::string secret;
};

// How this installation gets its identity with the cache (its identity
// stored in the data folder, else a registration with the server).
using InstallKeySource = std::function<base::Result<CacheClient>(
    std::string_view base_url, const std::optional<std::filesystem::path>& data_folder)>;
void install_install_key_source(InstallKeySource source);

// A client for the cache at `base_url`, with the identity kept in
// `data_folder`; fails while no identity can be had.
base::Result<CacheClient> install_key(std::string_view base_url,
                                      const std::optional<std::filesystem::path>& data_folder);

}  // namespace tolvar::meta::services
