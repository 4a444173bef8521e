#pragma once
// Play counts into music files, on request of a plugin: the bookkeeping of
// what each file should hold, and the "playcount-writer" thread that writes
// them. The thread waits 30 s first (so a burst of requests is one pass),
// runs at most once at a time, and stops when the program exits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

// Sets the count the track's file should hold: the larger of the user's
// Last.fm count and the plays that lasted at least the lesser of 30 s and
// half the song (60 s when its length is unknown). The count wanted.
base::Result<std::int64_t> playcount_want(core::store::Store& store, std::int64_t track_id);
// A request that was never written is dropped; one that was keeps what the
// file holds.
base::Result<void> playcount_forget(core::store::Store& store, std::int64_t track_id);

// "off" (writing into files is off or the device is hands-off),
// "not_allowed" (the plugin may not ask), or "queued" (and the writer
// started unless it runs already).
base::Result<std::string_view> playcount_request(core::store::Store& store, const std::filesystem::path& database,
                                                 std::int64_t track_id, bool allowed);

// Starts the writer unless one runs; false when one did.
bool start_playcount_writer(const std::filesystem::path& database, std::optional<std::int64_t> leave_out = {});
// Asks a running writer to stop and waits for it (the program's exit).
void stop_playcount_writer();
// Waits for a running writer to end by itself (tests).
void join_playcount_writer();

}  // namespace tolvar::engine
