#include "meta/services/cache_client.h"

#include <mutex>

#include <fmt/format.h>

namespace tolvar::meta::services {
namespace {
std::mutex source_lock;
InstallKeySource& source() {
  static InstallKeySource s;
  return s;
}
}  // namespace

void install_install_key_source(InstallKeySource s) {
  std::lock_guard lock(source_lock);
  source() = std::move(s);
}

base::Result<CacheClient> install_key(std::string_view base_url,
                                      const std::optional<std::filesystem::path>& data_folder) {
  InstallKeySource s;
  {
    std::lock_guard lock(source_lock);
    s = source();
  }
  if (!s) return base::fail(fmt::format("no install identity for {}", base_url));
  return s(base_url, data_folder);
}

}  // namespace tolvar::meta::services
