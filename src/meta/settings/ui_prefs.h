#pragma once
// The two preference files of the data folder that the pipeline's set-up
// reads: the interface settings (ui.json) and the view preferences (view.json).
// A missing or unreadable file counts as its defaults.

#include <filesystem>
#include <optional>

namespace tolvar::meta::settings {

// False only when the new Inbox is in use ("new_inbox", heeded only when
// "new_inbox_on" is present; on by default) and its "musicbrainz" switch is
// off (the default).
bool musicbrainz_allowed_in(const std::optional<std::filesystem::path>& data_folder);
// The same for the recorded data folder.
bool musicbrainz_allowed();

// The first of "share_songs" and "share_hands_off" present decides: its
// true/false value, or on for any other value; on when neither is there.
bool share_songs_preference(const std::optional<std::filesystem::path>& data_folder);

}  // namespace tolvar::meta::settings
