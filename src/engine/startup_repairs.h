#pragma once
// The steps thread "store" runs before its first job, each settling what an
// earlier run may have left behind.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "core/store/store.h"

namespace tolvar::engine {

using base::Result;
using core::store::Store;

// After a library from the old read-in-place mode became an Inbox, puts its
// songs titled from their files back for identification, once. Logs how it
// went; a failure leaves it pending for the next start.
void read_in_place_switch(Store& store, const base::Env& env = base::process_env());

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

// Drops the file-field rows of the program's own shared-tags field, which
// never belong in the library; how many.
Result<std::uint64_t> drop_tolvar_tags_rows(Store& store);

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
// The rest of the Tags v2 clean slate: every song named again from its own
// file ("names"), then the files filed into the Library taken back into the
// Inbox, each move recorded so that it can be undone ("moves"). Each step
// runs at every start until it is marked done.
Result<CleanSlateReport> clean_slate_files(Store& store, const std::filesystem::path& library,
                                           const std::filesystem::path& inbox);

// A song of the library on this device.
struct LocalTrack {
  std::int64_t id = 0;
  std::string path;
  std::string status;
};
Result<std::vector<LocalTrack>> list_local_tracks(Store& store);

// Removes temporary files that interrupted writes left under the roots, once
// they are at least `min_age` old; how many. Never looks while Hands-off is on.
std::uint64_t sweep_temp(const std::vector<std::filesystem::path>& roots, std::chrono::seconds min_age);

}  // namespace tolvar::engine
