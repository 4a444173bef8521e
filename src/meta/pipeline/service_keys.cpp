#include "meta/pipeline/service_keys.h"

#include "base/service_keys.h"
#include "meta/services/discogs.h"

namespace tolvar::meta::pipeline {

ServiceKeys service_keys(const base::KeyLookup& lookup) {
  return ServiceKeys{lookup.get("ACOUSTID_KEY"), lookup.get("LASTFM_API_KEY"), services::discogs_auth(lookup)};
}

ServiceKeys service_keys() { return service_keys(base::KeyLookup::for_process()); }

}  // namespace tolvar::meta::pipeline
