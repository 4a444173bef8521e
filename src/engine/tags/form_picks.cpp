// Row picks and tree nodes of the tag form: what a click, a tree pick or
// "select all" would pick, and which songs two Tags actions work on.

#include <algorithm>

#include <fmt/format.h>

#include "engine/tags/form.h"

namespace tolvar::engine::tags {

void TagForm::toggle_node(std::string_view key) {
  const auto k = TreeKey::parse(key);
  if (!k) return;
  if (!expanded.erase(*k)) expanded.insert(*k);
}

std::optional<TreeKey> TagForm::tree_pick_for(std::string_view key) const {
  auto k = TreeKey::parse(key);
  if (!k || (tree_pick && *tree_pick == *k)) return std::nullopt;
  return k;
}

Pick TagForm::row_pick(std::size_t i, bool ctrl, bool shift) const {
  if (i >= visible.size()) return {static_cast<std::uint8_t>(last_pick.first), last_pick.second, picked, {}};
  const std::int64_t id = rows[visible[i]].id;
  Pick pick;
  pick.kind = 1;
  if (shift) {
    const std::uint64_t anchor = last_pick.first != 0 ? last_pick.second : i;
    if (ctrl && !picked.empty()) pick.ids = picked;
    const std::uint64_t lo = std::min<std::uint64_t>(i, anchor);
    const std::uint64_t hi = std::max<std::uint64_t>(i, anchor);
    for (std::uint64_t p = lo; p <= hi && p < visible.size(); ++p) pick.ids.insert(rows[visible[p]].id);
    pick.value = anchor;
    return pick;
  }
  if (ctrl) {
    pick.ids = picked;
    if (!pick.ids.erase(id)) pick.ids.insert(id);
    pick.value = i;
    return pick;
  }
  pick.ids = {id};
  pick.value = i;
  return pick;
}

std::optional<Pick> TagForm::click_row(std::size_t i, bool ctrl, bool shift) {
  Pick pick = row_pick(i, ctrl, shift);
  if (pick.ids == picked) {
    last_pick = {pick.kind, pick.value};
    return std::nullopt;
  }
  return pick;
}

std::set<std::int64_t> TagForm::all_visible_ids() const {
  std::set<std::int64_t> out;
  for (const auto i : visible) out.insert(rows[i].id);
  return out;
}

std::vector<std::int64_t> TagForm::release_targets() const {
  if (tree_pick && tree_pick->kind == TreeKey::Kind::Album) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) {
      if (r.album_key == tree_pick->album) out.push_back(r.id);
    }
    return out;
  }
  return picked_ids();
}

std::optional<CoverTarget> TagForm::cover_target() const {
  const SongRow* target = nullptr;
  std::vector<const std::string*> albums;
  for (const auto& r : rows) {
    if (!picked.contains(r.id)) continue;
    if (!target) target = &r;
    if (albums.empty() || *albums.back() != r.album) albums.push_back(&r.album);
  }
  if (!target) return std::nullopt;
  CoverTarget out{*target, target->album, ""};
  if (albums.size() > 1) {
    out.album_line = fmt::format("{} · and {} more albums", target->album, albums.size() - 1);
    out.note = "Change cover… works on the first song's album.";
  }
  return out;
}

}  // namespace tolvar::engine::tags
