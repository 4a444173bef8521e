#pragma once
// The Inbox's network access when no other implementation is installed: the
// vendor server from the service key TOLVAR_CACHE_URL and AcoustID from
// TOLVAR_ACOUSTID_URL (else the public service), read afresh on every call so
// a changed address takes effect at the next use.

#include "meta/services/net_access.h"

namespace tolvar::engine::inbox {

meta::services::DirectNetAccess net_access_from_env();

}  // namespace tolvar::engine::inbox
