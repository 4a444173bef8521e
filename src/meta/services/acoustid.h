#pragma once
// The client of AcoustID's lookup service (version 2): a Chromaprint
// fingerprint and a duration in, the scored recordings the service knows for
// them out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "meta/services/http_client.h"

namespace tolvar::base {
class Env;
}

namespace tolvar::meta::services {

// The pacing key, also when the base address points elsewhere.
inline constexpr std::string_view kAcoustIdHost = "api.acoustid.org";
inline constexpr std::chrono::nanoseconds kAcoustIdSpacing = std::chrono::milliseconds(350);

struct AcoustIdMatch {
  std::string recording_id;
  std::vector<std::string> release_group_titles;
  std::optional<double> duration;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  float score = 0.0f;
  bool on_album = false;
};

// TOLVAR_ACOUSTID_URL without surrounding blanks and trailing "/", when
// something is left; else the public service over https.
std::string acoustid_base_url();
std::string acoustid_base_url(const base::Env& env);

// The matches, best score first (equal scores in the answer's order). An
// answer whose "status" isn't "ok" fails with "acoustid: {}".
base::Result<std::vector<AcoustIdMatch>> acoustid_lookup(const HttpClient& client, std::string_view base_url,
                                                         std::string_view client_key, double duration_s,
                                                         std::string_view fingerprint);

}  // namespace tolvar::meta::services
