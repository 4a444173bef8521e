#include "engine/tags/form_tree.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/tags/form_text.h"

namespace tolvar::engine::tags {

std::optional<TreeKey> TreeKey::parse(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return std::nullopt;
  const std::string_view rest = text.substr(2);
  switch (text[0]) {
    case 'a':
      return album_key(std::string(rest));
    case 'c': {
      const auto colon = rest.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const auto n = parse_whole_number(rest.substr(0, colon));
      if (!n) return std::nullopt;
      return disc_key(std::string(rest.substr(colon + 1)), *n);
    }
    case 't': {
      const auto n = parse_whole_number(rest);
      if (!n) return std::nullopt;
      return track_key(*n);
    }
    default:
      return std::nullopt;
  }
}

std::string TreeKey::text() const {
  switch (kind) {
    case Kind::Album:
      return "a:" + album;
    case Kind::Disc:
      return fmt::format("c:{}:{}", disc, album);
    case Kind::Track:
      break;
  }
  return fmt::format("t:{}", track);
}

std::int64_t tree_disc(const TreeRow& row) { return row.disc && *row.disc >= 1 ? *row.disc : 1; }

std::vector<AlbumGroup> tree_nodes(const std::vector<TreeRow>& rows) {
  // (lower-cased title, key) -> group; the map gives the album order.
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  std::vector<AlbumGroup> groups;
  std::vector<std::map<std::int64_t, std::vector<std::size_t>>> discs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    auto [it, fresh] = index.try_emplace({base::to_lower_full(r.album), r.album_key}, groups.size());
    if (fresh) {
      groups.push_back({r.album_key, r.album, r.album_artist, {}});
      discs.emplace_back();
    }
    discs[it->second][tree_disc(r)].push_back(i);
  }
  std::vector<std::string> lower_titles(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) lower_titles[i] = base::to_lower_full(rows[i].title);
  std::vector<AlbumGroup> out;
  out.reserve(groups.size());
  for (const auto& [_, g] : index) {
    AlbumGroup group = std::move(groups[g]);
    for (auto& [number, members] : discs[g]) {
      std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        const auto& ta = rows[a].track_no;
        const auto& tb = rows[b].track_no;
        if (ta.has_value() != tb.has_value()) return ta.has_value();
        if (ta && *ta != *tb) return *ta < *tb;
        return lower_titles[a] < lower_titles[b];
      });
      group.discs.push_back({number, std::move(members)});
    }
    out.push_back(std::move(group));
  }
  return out;
}

std::vector<std::int64_t> ids_under(const std::vector<TreeRow>& rows, const TreeKey& key) {
  std::vector<std::int64_t> out;
  if (key.kind == TreeKey::Kind::Track) {
    for (const auto& r : rows) {
      if (r.id == key.track) {
        out.push_back(r.id);
        break;
      }
    }
    return out;
  }
  for (const auto& album : tree_nodes(rows)) {
    if (album.key != key.album) continue;
    for (const auto& disc : album.discs) {
      if (key.kind == TreeKey::Kind::Disc && disc.number != key.disc) continue;
      for (const auto i : disc.rows) out.push_back(rows[i].id);
    }
  }
  return out;
}

std::vector<std::string> top_two_genres(const std::vector<const TreeRow*>& rows) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  const auto count = [&](const std::string& name) {
    for (auto& [seen, n] : counts) {
      if (base::ascii_iequal(seen, name)) {
        ++n;
        return;
      }
    }
    counts.emplace_back(name, 1);
  };
  for (const auto* r : rows) {
    if (!r->genres.empty()) count(r->genres[0]);
    if (r->genres.size() >= 2) count(r->genres[1]);
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < counts.size() && i < 2; ++i) out.push_back(counts[i].first);
  return out;
}

namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string track_no_text(const std::optional<std::int64_t>& n) {
  return n ? fmt::format("{:02}", *n) : std::string("\u2014");
}

std::string album_title(const std::string& title) { return title.empty() ? "No album" : title; }

struct Shown {
  std::uint8_t show;
  const std::set<std::int64_t>& unsaved;
  bool row(const TreeRow& r) const {
    if (show == 1) return r.genres.empty();
    if (show == 2) return unsaved.contains(r.id);
    return true;
  }
  bool any(const std::vector<const TreeRow*>& rows) const {
    for (const auto* r : rows) {
      if (row(*r)) return true;
    }
    return false;
  }
};

}  // namespace

std::vector<TreeNode> tree_view(const std::vector<TreeRow>& listed, const std::set<TreeKey>& open,
                                const std::optional<TreeKey>& picked, std::uint8_t show,
                                const std::set<std::int64_t>& unsaved) {
  std::vector<TreeNode> out;
  const Shown shown{show, unsaved};
  const auto any_unsaved = [&](const std::vector<const TreeRow*>& rows) {
    if (unsaved.empty()) return false;
    for (const auto* r : rows) {
      if (unsaved.contains(r->id)) return true;
    }
    return false;
  };
  for (const auto& album : tree_nodes(listed)) {
    std::vector<const TreeRow*> album_rows;
    for (const auto& d : album.discs) {
      for (const auto i : d.rows) album_rows.push_back(&listed[i]);
    }
    if (!shown.any(album_rows)) continue;
    TreeNode a;
    a.title = album_title(album.title);
    a.sub = fmt::format("{} · {}", album.album_artist, counted(album.discs.size(), "CD", "CDs"));
    a.genre = join(top_two_genres(album_rows));
    a.no_genre = a.genre.empty();
    a.key = TreeKey::album_key(album.key);
    a.kind = 0;
    a.open = show != 0 || open.contains(a.key);
    a.kids = a.open;
    a.unsaved = any_unsaved(album_rows);
    a.picked = picked && *picked == a.key;
    out.push_back(a);
    if (!a.open) continue;

    std::vector<std::pair<const DiscGroup*, std::vector<const TreeRow*>>> discs;
    for (const auto& d : album.discs) {
      std::vector<const TreeRow*> rows;
      for (const auto i : d.rows) rows.push_back(&listed[i]);
      if (!rows.empty() && shown.any(rows)) discs.emplace_back(&d, std::move(rows));
    }
    for (std::size_t di = 0; di < discs.size(); ++di) {
      const auto& [disc, rows] = discs[di];
      TreeNode c;
      c.title = fmt::format("CD {}", disc->number);
      c.sub = counted(rows.size(), "track", "tracks");
      c.genre = join(top_two_genres(rows));
      c.no_genre = c.genre.empty();
      c.key = TreeKey::disc_key(album.key, disc->number);
      c.kind = 1;
      c.open = show != 0 || open.contains(c.key);
      c.kids = c.open;
      c.unsaved = any_unsaved(rows);
      c.picked = picked && *picked == c.key;
      c.last = di + 1 == discs.size();
      out.push_back(c);
      if (!c.open) continue;
      std::vector<const TreeRow*> tracks;
      for (const auto* r : rows) {
        if (shown.row(*r)) tracks.push_back(r);
      }
      for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
        const auto& r = *tracks[ti];
        TreeNode t;
        t.title = r.title;
        t.sub = r.artist;
        t.no = track_no_text(r.track_no);
        std::vector<std::string> first_two(r.genres.begin(), r.genres.begin() + std::min<std::size_t>(2, r.genres.size()));
        t.genre = join(first_two);
        t.no_genre = r.genres.empty();
        t.key = TreeKey::track_key(r.id);
        t.kind = 2;
        t.unsaved = unsaved.contains(r.id);
        t.picked = picked && *picked == t.key;
        t.last = ti + 1 == tracks.size();
        t.parent_last = c.last;
        out.push_back(t);
      }
    }
  }
  return out;
}

std::optional<LevelInfo> level_info(const std::vector<TreeRow>& all, const TreeKey& picked) {
  std::optional<std::string> key;
  if (picked.kind == TreeKey::Kind::Track) {
    for (const auto& r : all) {
      if (r.id == picked.track) {
        key = r.album_key;
        break;
      }
    }
  } else {
    key = picked.album;
  }
  if (!key) return std::nullopt;
  const auto groups = tree_nodes(all);
  const AlbumGroup* album = nullptr;
  for (const auto& g : groups) {
    if (g.key == *key) {
      album = &g;
      break;
    }
  }
  if (!album) return std::nullopt;
  const std::string title = album_title(album->title);
  std::size_t songs = 0;
  for (const auto& d : album->discs) songs += d.rows.size();
  LevelInfo info;
  switch (picked.kind) {
    case TreeKey::Kind::Album:
      info = {title, "Album", title,
              fmt::format("{} · {} · {}", album->album_artist, counted(album->discs.size(), "CD", "CDs"),
                          counted(songs, "track", "tracks"))};
      return info;
    case TreeKey::Kind::Disc: {
      std::size_t on_disc = 0;
      for (const auto& d : album->discs) {
        if (d.number == picked.disc) on_disc = d.rows.size();
      }
      info = {fmt::format("{} › CD {}", title, picked.disc), "CD", fmt::format("CD {}", picked.disc),
              fmt::format("{} · {}", title, counted(on_disc, "track", "tracks"))};
      return info;
    }
    case TreeKey::Kind::Track:
      break;
  }
  for (const auto& d : album->discs) {
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
      const auto& r = all[d.rows[i]];
      if (r.id != picked.track) continue;
      info = {fmt::format("{} › CD {} › {}", title, d.number, track_no_text(r.track_no)), "Track", r.title,
              fmt::format("Track {} of {}", i + 1, d.rows.size())};
      return info;
    }
  }
  return std::nullopt;
}

std::optional<TreeKey> step_target(const std::vector<TreeRow>& all, const TreeKey& picked, std::int32_t delta) {
  std::vector<TreeKey> keys;
  for (const auto& album : tree_nodes(all)) {
    if (picked.kind == TreeKey::Kind::Album) {
      keys.push_back(TreeKey::album_key(album.key));
      continue;
    }
    for (const auto& d : album.discs) {
      if (picked.kind == TreeKey::Kind::Disc) {
        keys.push_back(TreeKey::disc_key(album.key, d.number));
        continue;
      }
      for (const auto i : d.rows) keys.push_back(TreeKey::track_key(all[i].id));
    }
  }
  const auto at = std::find(keys.begin(), keys.end(), picked);
  if (at == keys.end()) return std::nullopt;
  const std::int64_t place = static_cast<std::int64_t>(at - keys.begin()) + delta;
  if (place < 0 || place >= static_cast<std::int64_t>(keys.size())) return std::nullopt;
  return keys[static_cast<std::size_t>(place)];
}

std::vector<TreeKey> key_path(const std::vector<TreeRow>& all, const TreeKey& key) {
  switch (key.kind) {
    case TreeKey::Kind::Album:
      return {key};
    case TreeKey::Kind::Disc:
      return {TreeKey::album_key(key.album), key};
    case TreeKey::Kind::Track:
      break;
  }
  for (const auto& r : all) {
    if (r.id == key.track) return {TreeKey::album_key(r.album_key), TreeKey::disc_key(r.album_key, tree_disc(r)), key};
  }
  return {key};
}

}  // namespace tolvar::engine::tags
