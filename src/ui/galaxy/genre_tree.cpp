#include "ui/galaxy/genre_tree.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

namespace tolvar::ui {

namespace {

struct Child {
  std::string name;
  std::string key;
  std::uint64_t count = 0;
  bool deeper = false;
};

bool begins_with(const std::vector<std::string>& path, const GenrePath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

void genre_tree_walk(const std::vector<engine::library::ShelfAlbum>& albums, const std::set<GenrePath>& unfolded,
                     const engine::library::GenreFilter& pick, const GenrePath& parent, std::uint32_t depth,
                     std::vector<GenreRow>& rows, std::vector<GenrePath>& paths) {
  std::vector<Child> children;
  std::map<std::string, std::size_t> index;
  for (const auto& album : albums) {
    const auto& path = album.genre_path;
    if (path.size() <= depth || !begins_with(path, parent)) continue;
    const auto& name = path[depth];
    auto [it, fresh] = index.try_emplace(name, children.size());
    if (fresh) children.push_back(Child{name, engine::library::shelf_sort_key(name), 0, false});
    auto& child = children[it->second];
    ++child.count;
    if (path.size() > depth + 1) child.deeper = true;
  }
  std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
  for (const auto& child : children) {
    GenrePath path = parent;
    path.push_back(child.name);
    std::uint8_t caret = 0;
    if (child.deeper) caret = unfolded.contains(path) ? 1 : 2;
    const bool on = pick.kind == engine::library::GenreFilter::Kind::Path && pick.path == path;
    rows.push_back(GenreRow{child.name, child.count, depth, caret, on});
    paths.push_back(path);
    if (caret == 1) genre_tree_walk(albums, unfolded, pick, path, depth + 1, rows, paths);
  }
}

std::string length_text(std::optional<double> seconds) {
  if (!seconds || !(*seconds > 0)) return "\u2014";
  const auto total = static_cast<std::uint64_t>(std::llround(*seconds));
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

}  // namespace tolvar::ui
