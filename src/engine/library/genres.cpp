#include "engine/library/genres.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/text.h"
#include "core/store/store.h"
#include "engine/library/shelf.h"

// The genre list's bytes, linked in from genre_list.S.
extern "C" const char tolvar_genre_list_start[];
extern "C" const char tolvar_genre_list_end[];

namespace tolvar::engine::library {

namespace {

using nlohmann::json;

// The list is ours, but a drop-in replacement shouldn't be able to take the
// program down either.
constexpr std::size_t kMaxListBytes = 16u << 20;
constexpr int kMaxListDepth = 16;
// A path longer than this is a loop the parent check missed.
constexpr std::size_t kMaxPathNodes = 7;

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(from, start);
    if (at == std::string::npos) break;
    out.append(s, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(s, start);
  return out;
}

// A text field that may be absent; a present one of another type fails.
bool optional_text(const json& entry, const char* key, std::string& out) {
  const auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

SongGenres read_song_genres(core::store::Store& store) {
  SongGenres fetched;
  std::unordered_map<std::int64_t, std::vector<std::pair<std::string, double>>> own;
  auto st = store.db().prepare(
      "SELECT t.track_id, t.source, t.name, t.weight FROM text_tag t WHERE t.kind = 'genre' AND (t.source = ?1 OR"
      " (t.level = 'release-group' AND t.source IN ('MusicBrainz', 'Discogs') AND NOT EXISTS (SELECT 1 FROM"
      " tag_hidden h WHERE h.track_id = t.track_id AND h.source = t.source AND h.kind = t.kind AND h.name = t.name)))");
  if (!st || !st->bind_all("You")) return fetched;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (st->is_null(0) || st->is_null(1) || st->is_null(2) || st->is_null(3)) continue;
    const std::int64_t id = st->int64(0);
    const std::string source = st->text(1);
    if (source == "You") {
      own[id].emplace_back(st->text(2), 1.0);
    } else {
      double weight = st->real(3);
      if (source == "MusicBrainz") weight += 1000.0;
      fetched[id].emplace_back(st->text(2), weight);
    }
  }
  // The user's own genres outrank every fetched one and stand alone.
  for (auto& [id, list] : own) {
    for (auto& [name, weight] : list) weight += 1e9;
    fetched[id] = std::move(list);
  }
  return fetched;
}

std::string genre_tree_key(std::string_view name) {
  std::string s = " " + base::to_lower_full(base::trim_white_space(name)) + " ";
  s = replace_all(std::move(s), "&", " and ");
  s = replace_all(std::move(s), " n ", " and ");
  s = replace_all(std::move(s), " 'n' ", " and ");
  std::string key;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (base::is_alphanumeric(base::next_char(s, i))) key.append(s, start, i - start);
  }
  return key;
}

GenreTree parse_genre_tree(std::string_view text) {
  if (text.size() > kMaxListBytes || base::json_nesting_depth(text, kMaxListDepth) > kMaxListDepth) return {};
  // nlohmann keeps the last of two equal keys without a word; a repeated key
  // means the list is broken, so every object's keys are checked as they come.
  std::vector<std::unordered_set<std::string>> open_objects;
  bool repeated = false;
  const json::parser_callback_t check_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        break;
      default: break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), check_keys, /*allow_exceptions=*/false);
  } catch (...) {
    return {};
  }
  if (repeated || doc.is_discarded() || !doc.is_object()) return {};
  const auto list = doc.find("genres");
  if (list == doc.end() || !list->is_array()) return {};

  struct Entry {
    std::string id, name, disambiguation;
    std::vector<std::string> subgenre_of;
  };
  std::vector<Entry> entries;
  entries.reserve(list->size());
  for (const auto& e : *list) {
    if (!e.is_object()) return {};
    Entry entry;
    const auto id = e.find("id");
    const auto name = e.find("name");
    if (id == e.end() || name == e.end() || !id->is_string() || !name->is_string()) return {};
    entry.id = id->get<std::string>();
    entry.name = name->get<std::string>();
    if (!optional_text(e, "disambiguation", entry.disambiguation)) return {};
    if (const auto parents = e.find("subgenre_of"); parents != e.end()) {
      if (!parents->is_array()) return {};
      for (const auto& p : *parents) {
        if (!p.is_string()) return {};
        entry.subgenre_of.push_back(p.get<std::string>());
      }
    }
    entries.push_back(std::move(entry));
  }

  GenreTree tree;
  std::unordered_map<std::string, std::size_t> node_of_id;
  for (std::size_t i = 0; i < entries.size(); ++i) node_of_id[entries[i].id] = i;  // a repeated id names the later
  for (std::size_t i = 0; i < entries.size(); ++i) {
    tree.names.push_back(entries[i].name);
    std::optional<std::size_t> parent;
    for (const auto& p : entries[i].subgenre_of) {
      if (auto it = node_of_id.find(p); it != node_of_id.end()) {
        parent = it->second;
        break;
      }
    }
    tree.parents.push_back(parent);
    auto [slot, fresh] = tree.index.emplace(genre_tree_key(entries[i].name), i);
    // Of two genres with one key, a plain one takes the key from one that
    // needed a disambiguation.
    if (!fresh && !entries[slot->second].disambiguation.empty() && entries[i].disambiguation.empty()) {
      slot->second = i;
    }
  }
  return tree;
}

const GenreTree& load_genre_tree() {
  static std::once_flag once;
  static GenreTree tree;
  std::call_once(once, [] {
    tree = parse_genre_tree(std::string_view(tolvar_genre_list_start,
                                             static_cast<std::size_t>(tolvar_genre_list_end - tolvar_genre_list_start)));
  });
  return tree;
}

std::vector<std::string> genre_path_in(const GenreTree& tree, std::string_view name) {
  // Discogs' catalogue genres that name one of the tree's genres another way.
  static const std::map<std::string, std::string, std::less<>> kAliases = {
      {"children's", "children's music"},
      {"funk / soul", "funk"},
      {"stage & screen", "musical"},
      {"brass & military", "march"},
      {"folk, world, & country", "folk"},
  };
  std::string_view looked_up = name;
  const auto alias = kAliases.find(base::to_lower_full(name));
  const bool aliased = alias != kAliases.end();
  if (aliased) looked_up = alias->second;

  const auto found = tree.index.find(genre_tree_key(looked_up));
  if (found == tree.index.end()) return {std::string(name)};

  std::vector<std::size_t> chain{found->second};
  while (chain.size() < kMaxPathNodes) {
    const auto parent = tree.parents[chain.back()];
    if (!parent || std::find(chain.begin(), chain.end(), *parent) != chain.end()) break;
    chain.push_back(*parent);
  }
  std::vector<std::string> path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path.push_back(base::capitalise_first(tree.names[*it]));
  if (!aliased) path.back() = std::string(name);
  return path;
}

std::vector<std::string> genre_path(std::string_view name) { return genre_path_in(load_genre_tree(), name); }

std::vector<std::string> shelf_genre_chips(const std::vector<ShelfAlbum>& albums) {
  std::unordered_map<std::string, std::size_t> counts;
  std::vector<std::string> order;  // first sighting, so the sort below is deterministic
  for (const auto& a : albums) {
    if (!a.genre) continue;
    if (counts[*a.genre]++ == 0) order.push_back(*a.genre);
  }
  std::stable_sort(order.begin(), order.end(), [&](const std::string& x, const std::string& y) {
    if (counts[x] != counts[y]) return counts[x] > counts[y];
    return x < y;
  });
  std::vector<std::string> chips{"All"};
  for (std::size_t i = 0; i < order.size() && i < 4; ++i) chips.push_back(order[i]);
  return chips;
}

}  // namespace tolvar::engine::library
