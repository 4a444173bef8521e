#pragma once
// The steps thread "store" runs before its first job, each settling what an
// earlier run may have left behind. Most of the work they call isn't there
// yet; each such step is named here, does nothing and says so, and the store
// worker already runs it in its place, logs and times it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/store/store.h"
#include "engine/settings/settings_file.h"

namespace tolvar::engine {

using base::Result;
using core::store::Store;

// The conversions the library may still need. Does nothing yet.
void run_startup_checks(Store& store);

// Hands the "community_galaxy" preference to the text vectors: when on, the
// shared tags take part in them.
void set_community_galaxy(bool on);

// The body of thread "flags": fetches the vendor server's feature flags.
// Does nothing yet: the vendor server's client isn't there yet.
void fetch_server_flags(std::filesystem::path data, std::filesystem::path db);

// Six counts of repaired rows.
struct LibraryCheckReport {
  std::array<std::uint64_t, 6> repaired{};
  std::uint64_t total() const;
  // The report's debugging form, for the log.
  std::string debug_text() const;
};
// Checks and repairs the library's cross-table rows. Finds nothing yet: the
// sync tables it checks aren't there yet.
Result<LibraryCheckReport> library_check(Store& store);

// Drops the stale file-field rows of the TOLVAR_TAGS source; how many. Drops
// nothing yet.
Result<std::uint64_t> drop_tolvar_tags_rows(Store& store);

// Retries the op-log changes put in quarantine: (retried, still failing).
// Retries nothing yet: the op-log isn't there yet.
Result<std::pair<std::uint64_t, std::uint64_t>> retry_quarantine(Store& store);

struct CleanSlateFailure {
  std::string path;
  std::string error;
};
struct CleanSlateReport {
  std::uint64_t named = 0;
  std::uint64_t moved = 0;
  std::uint64_t left = 0;
  std::vector<CleanSlateFailure> failures;
};
// The Tags v2 clean slate over the Library and Inbox folders. Does nothing yet.
Result<CleanSlateReport> clean_slate(Store& store, const settings::Paths& paths);

// Re-embeds the texts of songs whose text vectors are out of date; the ids
// of those whose vector moved.
Result<std::vector<std::int64_t>> re_embed_texts(Store& store, const std::filesystem::path& models);

// Removes temporary files of interrupted writes under the roots older than
// `older_than`; how many. Removes nothing yet.
std::uint64_t sweep_temp_files(const std::vector<std::filesystem::path>& roots, std::chrono::seconds older_than);

// Releases this device's reprocess claim; whether one was released. Releases
// nothing yet: the op-log isn't there yet.
Result<bool> release_reprocess_claim(Store& store);

}  // namespace tolvar::engine
