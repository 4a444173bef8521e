#pragma once
// Small texts and records the settings screens share: counts and sizes as
// the page writes them, the reprocess question's note, the re-embed answer,
// the folder entries of the page and the record kept in listens.json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace tolvar::core::settings {

// 1,234,567; below 1,000 no comma.
std::string group_thousands(std::uint64_t count);
// "1.5 GB" from a thousand million bytes up, else whole MB (at least 1 MB
// for anything that isn't empty), halves going to the even neighbour.
std::string size_text(std::uint64_t bytes);
// "a few minutes", "about 5 min", "about 1 h 5 min".
std::string duration_estimate_text(double seconds);

// Seconds this machine needs to listen to one song, from its benchmark.
double listen_seconds_per_song();
// The note shown before a reprocess: mode 1 listens again, 2 listens again
// and looks up, anything else only looks up.
std::string reprocess_note(int mode, std::uint64_t songs);
std::string reprocess_note_text(int mode, std::uint64_t songs, unsigned share_percent, double seconds_per_song);
// The answer of "re-embed all": its error, or how many songs were queued.
std::string reembed_reply_text(const base::Result<std::uint64_t>& queued);
// The stored normalisation mode as the page's number: 1 song, 2 album, else 0.
int norm_mode_index(int stored_mode);

// One folder on the settings page.
struct FolderEntry {
  std::string path;
  bool gone = false;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
// {"path": …, "gone": …} in that order.
nlohmann::ordered_json folder_entry_json(const FolderEntry& entry);

// The record of listens.json.
struct Cache {
  std::string account;
  bool keep = false;
  std::optional<std::int64_t> on_since;
  bool known = false;
  std::optional<std::int64_t> notice_at;
  friend bool operator==(const Cache&, const Cache&) = default;
};
// An object (any key order, unknown keys skipped, a key twice refused) or an
// array of the five members in order; only white space may follow.
base::Result<Cache> parse_listens_cache(std::string_view bytes);

}  // namespace tolvar::core::settings
