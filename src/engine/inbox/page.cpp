#include "engine/inbox/page.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "engine/inbox/album_detail.h"
#include "engine/inbox/grouping.h"
#include "engine/inbox/listing.h"
#include "engine/inbox/tallies.h"
#include "engine/storage.h"
#include "engine/tags/form_text.h"

namespace tolvar::engine::inbox {

namespace {

const InboxRow& row_at(const InboxState& state, std::size_t position) {
  return position < state.rows.size() ? state.rows[position] : state.moved[position - state.rows.size()];
}

bool passes(std::uint32_t filter, RowState s) {
  switch (filter) {
    case 1: return s == RowState::needs || s == RowState::dupe;
    case 2: return s == RowState::dupe;
    case 3: return s == RowState::unreadable;
    default: return true;
  }
}

std::string count_text(std::size_t n, const char* word) {
  return n == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", n, word);
}

bool pickable(const AlbumGroup& g) { return g.kind == GroupKind::album && !g.track_ids.empty(); }

}  // namespace

const InboxRow* resolve_row(const InboxState& state, std::int64_t row) {
  if (row < 0 || static_cast<std::uint64_t>(row) >= state.order.size()) return nullptr;
  const auto p = state.order[static_cast<std::size_t>(row)];
  if (p >= state.rows.size() + state.moved.size()) return nullptr;
  return &row_at(state, p);
}

std::vector<std::string> ready_album_keys(const InboxState& state) {
  std::vector<std::string> keys;
  const RowStates states = listed_states(state);
  for (const auto& g : state.groups)
    if (album_is_ready(g, state, states)) keys.push_back(g.key);
  return keys;
}

InboxPage build_inbox_page(const InboxHandle& handle, std::uint32_t filter, const std::string& query,
                           std::int32_t selected) {
  std::lock_guard lock(handle->lock);
  InboxState& state = *handle;
  InboxPage page;
  state.query = std::string(base::trim_white_space(query));

  std::optional<std::string> kept_path;
  if (const InboxRow* row = selected >= 0 ? resolve_row(state, selected) : nullptr) kept_path = row->path;

  struct Found {
    std::string_view title, artist, extra;
  };
  std::unordered_map<std::int64_t, Found> lookup;
  if (!state.query.empty()) {
    for (const auto& album : state.grouped_albums) {
      for (const auto& t : album.tracks) {
        lookup.emplace(t.id, Found{album.title, album.artist, t.title ? std::string_view(*t.title) : ""});
      }
    }
  }
  std::vector<std::size_t> kept;
  const std::size_t all = state.rows.size() + state.moved.size();
  for (std::size_t p = 0; p < all; ++p) {
    const auto& row = row_at(state, p);
    if (filter >= 1 && filter <= 3 && (p >= state.rows.size() || !passes(filter, row.state))) continue;
    if (!state.query.empty()) {
      Found f{};
      if (auto it = lookup.find(row.id); it != lookup.end()) f = it->second;
      if (!tags::text_matches_any(state.query, {row.name, row.rel, f.title, f.artist, f.extra})) continue;
    }
    kept.push_back(p);
  }
  auto flags = row_flags(state, kept);
  auto groups = inbox_tree(flags, state.grouped_albums);

  std::set<std::int64_t> album_ids;
  for (const auto& g : groups)
    if (g.kind == GroupKind::album) album_ids.insert(g.track_ids.begin(), g.track_ids.end());
  std::erase_if(state.picked_songs, [&](std::int64_t id) { return !album_ids.count(id); });
  std::set<std::string> album_keys;
  for (const auto& g : groups)
    if (pickable(g)) album_keys.insert(g.key);
  std::erase_if(state.picked_albums, [&](const std::string& k) { return !album_keys.count(k); });
  page.picked_count =
      static_cast<std::int32_t>(picked_track_ids(groups, flags, state.picked_albums, state.picked_songs).size());

  std::vector<std::size_t> order;
  std::map<std::pair<std::string, std::uint64_t>, bool> shown;
  for (const auto& g : groups) {
    InboxAlbumView album;
    const bool with_discs = !g.discs.empty() && g.discs.front().number != 0;
    const bool album_picked = state.picked_albums.count(g.key) > 0;
    std::map<std::int64_t, std::vector<std::string>> chips;
    if (auto it = state.album_issues.find(g.key); it != state.album_issues.end()) chips = song_chips(it->second);
    const bool can_pick_group = pickable(g);
    for (std::size_t d = 0; d < g.discs.size(); ++d) {
      const auto& disc = g.discs[d];
      InboxDiscView dv;
      dv.number = with_discs ? static_cast<std::int32_t>(disc.number) : 0;
      dv.label = disc.label;
      dv.last = d + 1 == g.discs.size();
      std::size_t with_chip = 0;
      for (std::size_t r = 0; r < disc.rows.size(); ++r) {
        const auto position = kept[disc.rows[r]];
        const auto& row = row_at(state, position);
        InboxSongView s;
        s.id = row.id;
        s.title = row.name;
        s.file = row.rel;
        s.num = row.num;
        s.dur = row.dur;
        s.step = static_cast<std::int32_t>(row.stage);
        s.status = static_cast<std::int32_t>(row.state);
        s.stuck = row.stuck;
        s.idx = static_cast<std::int32_t>(page.rows.size());
        s.picked = can_pick_group && (album_picked || state.picked_songs.count(row.id));
        s.can_pick = can_pick_group && row.id >= 0;
        s.disc = dv.number;
        if (with_discs && r == 0) s.disc_head = disc.label;
        s.disc_last = r + 1 == disc.rows.size();
        s.last_disc = dv.last;
        s.last = s.disc_last && s.last_disc;
        if (auto it = chips.find(row.id); it != chips.end() && !it->second.empty()) {
          s.chip = it->second.front();
          s.more_chips = static_cast<std::int32_t>(it->second.size() - 1);
          ++with_chip;
        }
        page.rows.push_back(s);
        album.songs.push_back(s);
        dv.songs.push_back(std::move(s));
        order.push_back(position);
      }
      dv.meta = count_text(disc.rows.size(), "track");
      if (with_chip) dv.meta += fmt::format(" · {} to do", with_chip);
      const std::pair<std::string, std::uint64_t> at{g.key, with_discs ? disc.number : 0};
      if (!with_discs) {
        dv.open = true;
      } else if (auto c = state.disc_choice.find(at); c != state.disc_choice.end()) {
        dv.open = c->second;
      } else {
        dv.open = with_chip > 0 || d == 0;
      }
      shown[at] = dv.open;
      album.discs.push_back(std::move(dv));
    }
    album.key = g.key;
    album.title = g.title;
    album.artist = g.artist;
    album.summary = count_text(std::max(g.track_ids.size(), album.songs.size()), "song");
    if (with_discs) album.summary += fmt::format(" · {} discs", g.discs.size());
    album.kind = static_cast<std::int32_t>(g.kind);
    album.todo = g.kind == GroupKind::album ? static_cast<std::int32_t>(album_todo_count(state, g.key)) : 0;
    album.open = state.open_albums.count(g.key) > 0;
    album.picked = album_picked;
    album.sub = album_sub_text(state, g);
    if (auto it = state.album_issues.find(g.key); it != state.album_issues.end()) {
      for (const auto& issue : it->second)
        if (issue.kind == meta::todo::IssueKind::art_low) album.flag = "Low-quality art";
    }
    page.albums.push_back(std::move(album));
  }

  if (kept_path) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (row_at(state, order[i]).path == *kept_path) {
        page.selected = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  state.order = std::move(order);
  state.disc_shown = std::move(shown);
  state.groups = std::move(groups);
  state.page_flags = std::move(flags);

  const auto ready = ready_album_keys(state);
  for (auto& album : page.albums)
    album.ready = std::find(ready.begin(), ready.end(), album.key) != ready.end();
  page.ready_count = static_cast<std::int32_t>(ready.size());
  for (const auto& g : state.groups) {
    if (g.kind != GroupKind::album) continue;
    if (!g.track_ids.empty()) ++page.album_count;
    page.todo_total += static_cast<std::int32_t>(album_todo_count(state, g.key));
  }
  for (const auto& row : state.rows) {
    ++page.total;
    if (row.state == RowState::needs || row.state == RowState::dupe) ++page.needs_count;
    if (row.state == RowState::dupe) ++page.dupe_count;
    if (row.state == RowState::unreadable) ++page.error_count;
  }
  page.can_move = !core::folders::hands_off() && inbox_folders(state) && state.db_path;
  page.watching = state.folder_label;
  page.query = state.query;
  return page;
}

bool refresh_inbox(const InboxHandle& handle, bool force) {
  bool listed = false;
  {
    std::lock_guard lock(handle->lock);
    InboxState& state = *handle;
    const auto now = base::clock().steady_now();
    if (!force && state.last_refresh && now - *state.last_refresh < std::chrono::milliseconds(700)) return false;
    state.last_refresh = now;
    if (!state.paths_resolved) {
      state.paths_resolved = true;
      if (auto storage = resolve_storage()) {
        if (storage->paths) {
          state.inbox_dir = base::path_text(storage->paths->inbox);
          state.library_dir = base::path_text(storage->paths->library);
        } else {
          for (const auto& root : storage->roots) {
            const std::string last = root.filename().string();
            if (last.size() == 5 && base::ascii_iequal(last, "inbox")) {
              state.inbox_dir = base::path_text(root);
              break;
            }
          }
        }
        state.db_path = base::path_text(storage->db);
      }
    }
    listed = list_inbox_tracks(state);
  }
  if (listed) regroup_inbox(handle, force);
  return true;
}

bool toggle_inbox_album(const InboxHandle& handle, const std::string& key) {
  std::lock_guard lock(handle->lock);
  auto& open = handle->open_albums;
  if (open.erase(key)) return false;
  open.insert(key);
  return true;
}

void toggle_inbox_disc(const InboxHandle& handle, const std::string& key, std::uint64_t disc) {
  std::lock_guard lock(handle->lock);
  const std::pair<std::string, std::uint64_t> at{key, disc};
  auto it = handle->disc_shown.find(at);
  handle->disc_choice[at] = it == handle->disc_shown.end() ? true : !it->second;
}

void pick_inbox_album(const InboxHandle& handle, const std::string& key, bool on) {
  std::lock_guard lock(handle->lock);
  auto& state = *handle;
  for (const auto& g : state.groups) {
    if (g.key != key) continue;
    for (auto id : g.track_ids) state.picked_songs.erase(id);
    break;
  }
  if (on) {
    state.picked_albums.insert(key);
  } else {
    state.picked_albums.erase(key);
  }
}

void pick_inbox_song(const InboxHandle& handle, std::int64_t id, bool on) {
  std::lock_guard lock(handle->lock);
  auto& state = *handle;
  auto g = std::find_if(state.groups.begin(), state.groups.end(), [id](const AlbumGroup& group) {
    return std::find(group.track_ids.begin(), group.track_ids.end(), id) != group.track_ids.end();
  });
  if (g != state.groups.end() && !on) {
    if (state.picked_albums.erase(g->key)) {
      for (auto other : g->track_ids)
        if (other != id) state.picked_songs.insert(other);
    }
    state.picked_songs.erase(id);
  } else if (on) {
    state.picked_songs.insert(id);
  } else {
    state.picked_songs.erase(id);
  }
}

void clear_inbox_picks(const InboxHandle& handle) {
  std::lock_guard lock(handle->lock);
  handle->picked_albums.clear();
  handle->picked_songs.clear();
}

std::optional<std::int64_t> inbox_row_track_id(const InboxHandle& handle, std::int64_t row) {
  std::lock_guard lock(handle->lock);
  const InboxRow* found = resolve_row(*handle, row);
  if (!found || found->id < 0) return std::nullopt;
  return found->id;
}

std::vector<ReadyAlbum> inbox_album_list(const InboxHandle& handle) {
  std::lock_guard lock(handle->lock);
  const auto& state = *handle;
  std::vector<std::size_t> positions(state.rows.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return ready_albums(inbox_tree(row_flags(state, positions), state.grouped_albums), state);
}

}  // namespace tolvar::engine::inbox
