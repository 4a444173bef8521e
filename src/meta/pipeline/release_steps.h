#pragma once
// Work on whole releases beside the tag stage: which releases an album
// folder's songs already point to, local copies of release tracklists (with a
// back-off for releases that could not be fetched), and the small helpers the
// driver reports and waits with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "core/store/records.h"
#include "meta/pipeline/progress.h"

namespace tolvar::base {
class Env;
}
namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::pipeline {

// The releases other songs of the folder are on, most songs first (ties by
// id), then the album ids written in the group's own files.
base::Result<std::vector<std::string>> folder_release_candidates(core::store::Store& store,
                                                                 const std::filesystem::path& folder,
                                                                 const std::vector<std::int64_t>& track_ids);

std::vector<core::store::ReleaseTrack> release_tracklist_rows(const nlohmann::json& release);
// The rows stored; 0 when the answer has no id or no usable track.
base::Result<std::size_t> store_release_tracklist(core::store::Store& store, const nlohmann::json& release);

// Fetches and stores the tracklists the songs' releases still lack, at most
// 25 fetches a call; a release that fails waits 600 s, doubling per failure
// up to 76,800 s. The number of releases stored.
base::Result<std::size_t> fill_release_tracklists(core::store::Store& store, const services::HttpClient& client,
                                                  const std::vector<std::int64_t>& track_ids, const StopFlag& stop);

void forget_release_backoff(std::string_view release_id);
// Tests only: forgets every release's back-off.
void reset_release_backoff_for_test();

base::Result<std::optional<std::string>> track_path_by_id(core::store::Store& store, std::int64_t track_id);

// A fraction as thousandths, 0..1000, rounded half away from zero.
std::uint32_t score_permille(float fraction);

// How long the listening pass keeps its sound model loaded without work:
// TOLVAR_MODEL_QUIET_S as plain digits, else 120.
std::uint64_t model_quiet_seconds(const base::Env& env);
std::uint64_t model_quiet_seconds();

}  // namespace tolvar::meta::pipeline
