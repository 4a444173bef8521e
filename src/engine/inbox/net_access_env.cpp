#include "engine/inbox/net_access_env.h"

#include "base/service_keys.h"
#include "meta/services/acoustid.h"

namespace tolvar::engine::inbox {

meta::services::DirectNetAccess net_access_from_env() {
  const auto server = base::env_key("TOLVAR_CACHE_URL");
  return meta::services::DirectNetAccess(meta::services::acoustid_base_url(),
                                         server ? std::optional<std::string_view>(*server) : std::nullopt);
}

}  // namespace tolvar::engine::inbox
