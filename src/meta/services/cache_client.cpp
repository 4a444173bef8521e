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

base::Result<CacheClient> install_key(std::string_view base_url) {
  InstallKeySource s;
  {
    std::lock_guard lock(source_lock);
    s = source();
  }
  if (!s) return base::fail(fmt::format("no install identity for {}", base_url));
  return s(base_url);
}

namespace {
std::mutex flags_lock;
std::vector<std::string>& server_flags() {
  static std::vector<std::string> flags;
  return flags;
}
}  // namespace

void set_server_flags(std::vector<std::string> flags) {
  std::lock_guard lock(flags_lock);
  server_flags() = std::move(flags);
}

bool server_flag_allows(std::string_view feature) {
  std::lock_guard lock(flags_lock);
  for (const auto& f : server_flags()) {
    if (f == feature) return false;
  }
  return true;
}

}  // namespace tolvar::meta::services
