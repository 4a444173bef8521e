#pragma once
// The Inbox listing: every audio file under the Inbox folder with its track
// row and what it is waiting for, and the short list of files that left for
// the Library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/inbox/inbox_state.h"

namespace tolvar::core::sql {
class Statement;
}

namespace tolvar::engine::inbox {

inline constexpr std::size_t kMovedRowsKept = 50;

// Rebuilds `rows`, `moved`, `by_id` and `folder_label`; the caller holds the
// state's lock. False when nothing could be listed.
bool list_inbox_tracks(InboxState& state);

// Appends the audio files under `folder`, depth first; links are skipped.
void collect_audio_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The path text with "\" as "/" lies under the folder: a byte-wise prefix
// test against the folder with one trailing "/".
bool is_under(std::string_view path, std::string_view folder);

// The folder's path, shortened from the front to fit a narrow heading.
std::string folder_label(const std::filesystem::path& path);

// (Library folder, Inbox folder) when both are known.
std::optional<std::pair<std::string, std::string>> inbox_folders(const InboxState& state);

// "3:07" from 187.9 s; "03" from 3.
std::string duration_text(double seconds);
std::string track_number_text(std::int64_t number);

// What "SELECT path FROM tracks WHERE id = ?1" gives for the id.
std::optional<std::string> path_by_id(core::sql::Statement& statement, std::int64_t track_id);

}  // namespace tolvar::engine::inbox
