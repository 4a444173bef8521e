#include "meta/pipeline/service_keys.h"

#include "base/service_keys.h"

namespace tolvar::meta::pipeline {

ServiceKeys service_keys(const base::KeyLookup& lookup) {
  return ServiceKeys{lookup.get("ACOUSTID_KEY"), lookup.get("LASTFM_API_KEY"), lookup.get("DISCOGS_TOKEN"),
                     lookup.get("DISCOGS_KEY"), lookup.get("DISCOGS_SECRET")};
}

ServiceKeys service_keys() { return service_keys(base::KeyLookup::for_process()); }

}  // namespace tolvar::meta::pipeline
