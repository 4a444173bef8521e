#pragma once
// The keys of the online services the pipeline asks. Nothing is cached: each
// call reads again, so a key added to a key file counts from the next run.

#include <optional>
#include <string>

namespace tolvar::base {
class KeyLookup;
}

namespace tolvar::meta::pipeline {

struct ServiceKeys {
  std::optional<std::string> acoustid;  // ACOUSTID_KEY
  std::optional<std::string> lastfm;    // LASTFM_API_KEY
  // The Discogs Authorization value (a secret; see discogs_auth).
  std::optional<std::string> discogs;
  friend bool operator==(const ServiceKeys&, const ServiceKeys&) = default;
};

// Each key where the lookup finds it (the environment, then the key files).
ServiceKeys service_keys(const base::KeyLookup& lookup);
// The same for this process.
ServiceKeys service_keys();

}  // namespace tolvar::meta::pipeline
