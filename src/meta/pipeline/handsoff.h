#pragma once
// The pipeline's side of the vendor's shared cache: giving a computed sound
// vector under its recording id, handing off songs nobody could identify
// (each once per model), and asking in batches which recordings the cache
// holds a good enough vector for. Requests never fail the caller; every
// message is one "tolvar: " line on standard error.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "meta/services/cache_client.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

class Pipeline;

inline constexpr std::string_view kAudioModelId = "mert-v1-95m@12af15f/int8-pc";
inline constexpr std::string_view kAudioPreproc = "v1";

enum class ShareOutcome { not_sent, sent, nothing_to_do };

// Whole percent of a stored coverage fraction, 0..100 (NaN gives 0).
std::int64_t coverage_percent(double coverage);

// Gives the song's stored vector under the recording id; true when it
// reached the cache. Two threads never give one song at once.
bool share_vectors_handsoff(core::store::Store& store, const std::optional<services::CacheClient>& cache,
                            std::int64_t track_id, std::string_view recording_id);
ShareOutcome share_unidentified_track(core::store::Store& store, const services::CacheClient& cache,
                                      std::int64_t track_id);
// Songs due for hand-off, ascending.
base::Result<std::vector<std::int64_t>> handsoff_due(core::store::Store& store, std::int64_t limit);

bool share_track(Pipeline& p, std::int64_t track_id);
void share_local_vectors(Pipeline& p, const std::atomic<bool>& stop);
// (sent, waiting) for the listening pass.
std::pair<std::uint64_t, std::uint64_t> share_waiting(Pipeline& p, std::int64_t limit);
// (sent, due) of one hand-off pass.
std::pair<std::uint64_t, std::uint64_t> share_unidentified_pass(Pipeline& p, std::int64_t limit,
                                                               const std::atomic<bool>* stop);

struct SharedVectorPlan {
  std::unordered_set<std::int64_t> take;   // the cache's vector beats ours
  std::unordered_set<std::int64_t> asked;  // the song's recording was asked about
};
SharedVectorPlan prefetch_shared_vectors(Pipeline& p, const std::vector<std::int64_t>& track_ids,
                                         std::int64_t min_coverage);
std::optional<std::string> shared_vector_wanted(Pipeline& p, std::int64_t track_id, std::int64_t min_coverage);
bool wants_shared_vector(Pipeline& p, std::int64_t track_id, std::int64_t min_coverage);

}  // namespace tolvar::meta::pipeline
