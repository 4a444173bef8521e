#pragma once
// Requests to the vendor's shared cache that act for this installation:
// giving a computed vector, handing off a song nobody could identify, asking
// which recordings the cache holds vectors for; and the server's feature
// switches. Each refuses while online lookups are off, as `http_get` does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/services/cache_client.h"

namespace tolvar::meta::services {

// What the cache answers to a given vector.
struct VectorEntry {
  std::string status;
  bool flagged = false;
};

// One recording the cache holds a vector for.
struct VectorSummary {
  std::string mbid;
  std::int64_t coverage = 0;  // whole percent
};

struct HandsoffWho {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::int64_t> track_no;
};

struct HandsoffTag {
  std::string source, kind, level, name;
  float weight = 0;
};

struct HandsoffField {
  std::string source, level, field, value;
};

struct HandsoffPayload {
  std::string fingerprint;
  double duration_s = 0;
  std::string model_id;
  std::string preproc;
  std::vector<float> vector;
  std::optional<std::int64_t> coverage;
  HandsoffWho who;
  std::vector<HandsoffTag> tags;
  std::vector<HandsoffField> fields;
};

// The body of a hand-off as sent.
nlohmann::json handsoff_json(const HandsoffPayload& payload);

// After half a second, POST "{}/v1/vectors" with the install headers; the
// coverage, when given, limited to 0..100.
base::Result<VectorEntry> post_vector(const CacheClient& cache, std::string_view mbid, std::string_view model_id,
                                      std::string_view preproc, const std::vector<float>& vector,
                                      std::optional<std::int64_t> coverage);

// After half a second, POST "{}/v1/handsoff" with the install headers; the
// answer's body isn't read.
base::Result<void> post_handsoff(const CacheClient& cache, const HandsoffPayload& payload);

// The summaries the cache holds for the recordings, asked 500 at a time, each
// chunk after half a second. A 404 ends early with what came before.
base::Result<std::vector<VectorSummary>> post_vectors_batch(const CacheClient& cache, std::string_view model_id,
                                                            std::string_view preproc,
                                                            const std::vector<std::string>& mbids);

// False while the server has switched the feature off (exact name).
bool server_flag_allows(std::string_view feature);
// Replaces the switched-off list with the names given false.
void apply_server_flags(const std::vector<std::pair<std::string, bool>>& flags);

}  // namespace tolvar::meta::services
