#pragma once
// The Inbox page: the listing filtered, searched and grouped into albums and
// discs, with the header's counts, and the small operations that change the
// page between builds (opening albums and discs, picking songs).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/inbox/inbox_state.h"
#include "engine/inbox/tree/tree.h"

namespace tolvar::engine::inbox {

struct InboxSongView {
  std::int64_t id = -1;
  std::string title;
  std::string file;
  std::string num;
  std::string dur;
  std::int32_t step = 0;
  std::int32_t status = 0;
  bool stuck = false;
  std::int32_t idx = 0;
  bool picked = false;
  bool can_pick = false;
  std::int32_t disc = 0;
  std::string disc_head;
  bool disc_last = false;
  bool last_disc = false;
  bool last = false;
  std::string chip;
  std::int32_t more_chips = 0;
};

struct InboxDiscView {
  std::int32_t number = 0;
  std::string label;
  std::string meta;
  bool open = false;
  bool last = false;
  std::vector<InboxSongView> songs;
};

struct InboxAlbumView {
  std::string key;
  std::string title;
  std::string artist;
  std::string summary;
  std::int32_t kind = 0;
  std::int32_t todo = 0;
  bool open = false;
  bool picked = false;
  std::vector<InboxSongView> songs;
  std::string sub;
  std::vector<InboxDiscView> discs;
  std::string flag;
  bool ready = false;
};

struct InboxPage {
  std::vector<InboxSongView> rows;
  std::vector<InboxAlbumView> albums;
  std::string watching;
  std::string query;
  std::int32_t ready_count = 0;
  std::int32_t album_count = 0;
  std::int32_t todo_total = 0;
  std::int32_t total = 0;
  std::int32_t needs_count = 0;
  std::int32_t dupe_count = 0;
  std::int32_t error_count = 0;
  std::int32_t picked_count = 0;
  bool can_move = false;
  std::int32_t selected = -1;
};

using InboxHandle = std::shared_ptr<InboxState>;

// 0 every row, 1 needing the user, 2 parked duplicates, 3 unreadable.
InboxPage build_inbox_page(const InboxHandle& state, std::uint32_t filter, const std::string& query,
                           std::int32_t selected);
// False when skipped: the last refresh was under 700 ms ago.
bool refresh_inbox(const InboxHandle& state, bool force);
bool toggle_inbox_album(const InboxHandle& state, const std::string& key);
void toggle_inbox_disc(const InboxHandle& state, const std::string& key, std::uint64_t disc);
void pick_inbox_album(const InboxHandle& state, const std::string& key, bool on);
void pick_inbox_song(const InboxHandle& state, std::int64_t id, bool on);
void clear_inbox_picks(const InboxHandle& state);
std::optional<std::int64_t> inbox_row_track_id(const InboxHandle& state, std::int64_t row);
std::vector<ReadyAlbum> inbox_album_list(const InboxHandle& state);

// Under the caller's lock: the listing row a page row points at.
const InboxRow* resolve_row(const InboxState& state, std::int64_t row);
// Under the caller's lock: the keys of the ready albums among `groups`.
std::vector<std::string> ready_album_keys(const InboxState& state);

}  // namespace tolvar::engine::inbox
