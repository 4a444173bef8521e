#include "engine/inbox/tree/tree.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "engine/inbox/discs.h"
#include "engine/inbox/tallies.h"

namespace tolvar::engine::inbox {

namespace {

const InboxRow& row_at(const InboxState& state, std::size_t position) {
  return position < state.rows.size() ? state.rows[position] : state.moved[position - state.rows.size()];
}

}  // namespace

std::vector<RowFlags> row_flags(const InboxState& state, const std::vector<std::size_t>& positions) {
  std::vector<RowFlags> flags;
  flags.reserve(positions.size());
  for (auto p : positions) {
    const auto& row = row_at(state, p);
    const bool dupe = row.state == RowState::dupe;
    flags.push_back({row.id, dupe, p >= state.rows.size(), dupe || row.state == RowState::needs});
  }
  return flags;
}

std::vector<AlbumGroup> inbox_tree(const std::vector<RowFlags>& flags,
                                   const std::vector<meta::todo::SnapshotAlbum>& albums) {
  std::unordered_map<std::int64_t, std::size_t> by_id;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i].id >= 0 && !flags[i].dupe && !flags[i].moved) by_id.emplace(flags[i].id, i);
  }
  std::vector<bool> used(flags.size(), false);
  struct Built {
    AlbumGroup group;
    bool flagged = false;
    std::string artist_key;
    std::string title_key;
  };
  std::vector<Built> built;
  for (const auto& album : albums) {
    const bool numbered = album_split_into_discs(album);
    Built b;
    for (const auto& disc : album_disc_groups(album)) {
      Disc kept;
      for (auto position : disc.positions) {
        auto it = by_id.find(album.tracks[position].id);
        if (it == by_id.end()) continue;
        kept.rows.push_back(it->second);
        used[it->second] = true;
        if (flags[it->second].attention) b.flagged = true;
      }
      if (kept.rows.empty()) continue;
      if (numbered) {
        kept.label = disc_label(disc);
        kept.number = disc.number;
      }
      b.group.discs.push_back(std::move(kept));
    }
    if (b.group.discs.empty()) continue;
    b.group.key = album.key;
    b.group.title = album.title;
    b.group.artist = album.artist;
    for (const auto& t : album.tracks) b.group.track_ids.push_back(t.id);
    b.artist_key = base::to_lower_full(album.artist);
    b.title_key = base::to_lower_full(album.title);
    built.push_back(std::move(b));
  }
  std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
    if (a.flagged != b.flagged) return a.flagged;
    if (a.artist_key != b.artist_key) return a.artist_key < b.artist_key;
    return a.title_key < b.title_key;
  });
  std::vector<AlbumGroup> groups;
  groups.reserve(built.size() + 3);
  for (auto& b : built) groups.push_back(std::move(b.group));

  auto catch_all = [&](const char* key, const char* title, GroupKind kind, auto takes) {
    Disc disc;
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (!used[i] && takes(flags[i])) disc.rows.push_back(i);
    if (disc.rows.empty()) return;
    AlbumGroup g;
    g.key = key;
    g.title = title;
    g.kind = kind;
    g.discs.push_back(std::move(disc));
    groups.push_back(std::move(g));
  };
  catch_all("~unscanned", "Not grouped yet", GroupKind::unscanned,
            [](const RowFlags& f) { return !f.dupe && !f.moved; });
  catch_all("~parked", "Duplicates", GroupKind::parked, [](const RowFlags& f) { return f.dupe && !f.moved; });
  catch_all("~moved", "Moved to your Library", GroupKind::moved, [](const RowFlags& f) { return f.moved; });
  return groups;
}

std::vector<std::int64_t> picked_track_ids(const std::vector<AlbumGroup>& groups, const std::vector<RowFlags>& flags,
                                           const std::set<std::string>& picked_albums,
                                           const std::set<std::int64_t>& picked_songs) {
  std::set<std::int64_t> ids;
  for (const auto& g : groups) {
    if (g.kind != GroupKind::album || g.track_ids.empty()) continue;
    if (picked_albums.count(g.key)) ids.insert(g.track_ids.begin(), g.track_ids.end());
    for (const auto& disc : g.discs) {
      for (auto r : disc.rows) {
        if (r < flags.size() && picked_songs.count(flags[r].id)) ids.insert(flags[r].id);
      }
    }
  }
  return {ids.begin(), ids.end()};
}

RowStates listed_states(const InboxState& state) {
  RowStates states;
  for (const auto& row : state.rows) states.emplace(row.id, row.state);
  return states;
}

bool album_is_ready(const AlbumGroup& group, const InboxState& state, const RowStates& states) {
  if (group.kind != GroupKind::album || group.track_ids.empty()) return false;
  if (auto it = state.todo_counts.find(group.key); it != state.todo_counts.end() && it->second != 0) return false;
  for (auto id : group.track_ids) {
    auto row = states.find(id);
    if (row == states.end() || row->second != RowState::ready) return false;
  }
  return true;
}

std::vector<ReadyAlbum> ready_albums(const std::vector<AlbumGroup>& groups, const InboxState& state) {
  std::vector<ReadyAlbum> out;
  const RowStates states = listed_states(state);
  for (const auto& g : groups) {
    if (g.kind != GroupKind::album || g.track_ids.empty()) continue;
    out.push_back({g.key, g.title, g.artist, static_cast<std::uint32_t>(g.track_ids.size()),
                   static_cast<std::uint32_t>(album_todo_count(state, g.key)), album_is_ready(g, state, states)});
  }
  return out;
}

}  // namespace tolvar::engine::inbox
