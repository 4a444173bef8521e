#include "engine/tags/form.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/store/featured_artists.h"

namespace tolvar::engine::tags {

namespace {

struct FieldName {
  std::string_view key;
  std::string_view label;
};

constexpr std::array<FieldName, kFieldCount> kFields = {{
    {"title", "Title"},
    {"artist", "Artist"},
    {"album", "Album"},
    {"album_artist", "Album artist"},
    {"track_no", "Track no."},
    {"title_original", "Original title"},
    {"year", "Year"},
    {"totaltracks", "Total tracks"},
    {"discnumber", "Disc"},
    {"totaldiscs", "Total discs"},
    {"composer", "Composer"},
    {"comment", "Comment"},
    {"discsubtitle", "Disc title"},
    {"releasetype", "Release type"},
    {"label", "Label"},
    {"catalognumber", "Catalogue no."},
    {"lyricist", "Lyricist"},
    {"producer", "Producer"},
    {"conductor", "Conductor"},
    {"remixer", "Remixer"},
    {"grouping", "Grouping"},
}};

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string_view field_key(std::size_t index) { return index < kFieldCount ? kFields[index].key : ""; }
std::string_view field_row_label(std::size_t index) { return index < kFieldCount ? kFields[index].label : ""; }

TagForm::TagForm(std::optional<std::string> store_path_, std::optional<std::string> music_root_)
    : store_path(std::move(store_path_)), music_root(std::move(music_root_)) {}

void TagForm::load_rows(std::vector<SongRow> new_rows) {
  rows = std::move(new_rows);
  std::set<std::int64_t> present;
  for (const auto& r : rows) present.insert(r.id);
  std::erase_if(picked, [&](std::int64_t id) { return !present.contains(id); });
}

void TagForm::set_filter(std::string_view query) {
  visible.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (row_matches(query, {r.title, r.artist, r.album, r.path})) visible.push_back(i);
  }
  last_pick.first = 0;
}

std::vector<std::int64_t> TagForm::picked_ids() const {
  std::vector<std::int64_t> out;
  if (picked.empty()) return out;
  for (const auto& r : rows) {
    if (picked.contains(r.id)) out.push_back(r.id);
  }
  return out;
}

namespace {

TreeRow snapshot(const SongRow& r) {
  TreeRow t;
  if (r.disc) t.disc = static_cast<std::int64_t>(*r.disc);
  if (r.track) t.track_no = static_cast<std::int64_t>(*r.track);
  t.title = r.title;
  t.album = r.album;
  t.album_key = r.album_key;
  t.album_artist = r.album_artist;
  t.artist = r.artist;
  t.genres = r.tag_names;
  t.id = r.id;
  return t;
}

}  // namespace

std::vector<TreeRow> TagForm::row_snapshots(const std::vector<std::size_t>& indexes) const {
  std::vector<TreeRow> out;
  out.reserve(indexes.size());
  for (const auto i : indexes) out.push_back(snapshot(rows.at(i)));
  return out;
}

std::vector<TreeRow> TagForm::all_snapshots() const {
  std::vector<TreeRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(snapshot(r));
  return out;
}

std::optional<TreeKey> TagForm::first_node() {
  const auto groups = tree_nodes(row_snapshots(visible));
  if (groups.empty()) return std::nullopt;
  const auto& first = groups.front();
  for (const auto& d : first.discs) expanded.insert(TreeKey::disc_key(first.key, d.number));
  auto key = TreeKey::album_key(first.key);
  expanded.insert(key);
  return key;
}

void TagForm::apply_pick(const Pick& pick) {
  switch (pick.kind) {
    case 0:
    case 1:
    case 3:
      picked = pick.ids;
      last_pick = {pick.kind, pick.value};
      return;
    case 4:
      if (!pick.key) return;
      {
        const auto ids = ids_under(all_snapshots(), *pick.key);
        picked = std::set<std::int64_t>(ids.begin(), ids.end());
        tree_pick = pick.key;
      }
      return;
    default:
      return;
  }
}

std::vector<FieldView> TagForm::field_views() const {
  std::vector<FieldView> out;
  if (!head) return out;
  for (std::size_t i = 0; i < kBasicFields + extra_fields.size(); ++i) {
    if (auto v = field_view(i)) out.push_back(std::move(*v));
  }
  return out;
}

std::vector<std::pair<std::size_t, std::vector<FieldMatch>>> TagForm::field_match_views() const {
  std::vector<std::pair<std::size_t, std::vector<FieldMatch>>> out;
  if (!head) return out;
  for (std::size_t i = 0; i < kBasicFields + extra_fields.size(); ++i) {
    const auto view = field_view(i);
    if (!view) continue;
    std::vector<FieldMatch> matches;
    // What the sources say that starts like the typed text.
    if (i < source_values.size()) {
      const std::string typed = base::to_lower_full(base::trim_white_space(view->value));
      for (const auto& sv : source_values[i]) {
        if (sv.value == view->value) continue;
        if (!typed.empty() && base::to_lower_full(sv.value).find(typed) == std::string::npos) continue;
        const auto names = source_names(sv.sources);
        std::string from;
        for (std::size_t k = 0; k < names.size(); ++k) from += (k ? ", " : "") + names[k];
        matches.push_back({sv.sources.empty() ? "" : sv.sources.front(), "From " + from, sv.value});
      }
    }
    if (i == 1) {
      const auto named = core::store::credit_names(head->basic[0].value);
      std::vector<std::string> missing;
      for (const auto& n : named) {
        bool known = false;
        for (const auto& p : artist_people) known = known || base::ascii_iequal(p.name, n);
        if (!known) missing.push_back(n);
      }
      if (!missing.empty()) {
        FieldMatch m{"title", "Featured artists named in the title", core::analysis::join_credit_names(missing)};
        if (std::find(matches.begin(), matches.end(), m) == matches.end()) matches.push_back(std::move(m));
      }
    }
    out.emplace_back(i, std::move(matches));
  }
  return out;
}

std::string most_common_value(const std::vector<std::string>& values) {
  // One pass to count, one in list order to find the first to reach the top.
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const auto& v : values) {
    if (!base::trim_white_space(v).empty()) ++counts[v];
  }
  const std::string* best = nullptr;
  std::size_t best_count = 0;
  for (const auto& v : values) {
    const auto it = counts.find(v);
    if (it == counts.end()) continue;
    if (it->second > best_count) {
      best_count = it->second;
      best = &v;
    }
  }
  return best ? *best : std::string();
}

std::string counts_line(std::size_t albums, std::size_t tracks) {
  return fmt::format("{} album{} · {} track{}", albums, plural(albums), tracks, plural(tracks));
}

std::string TagForm::gathered_note() const {
  return fmt::format("Gathered from {} track{}. Each is its own artist, linked to the tracks they're on.",
                     gathered_from, plural(gathered_from));
}

LookupNote TagForm::lookup_note() const {
  std::string name = "these tracks";
  for (const auto& r : rows) {
    if (picked.contains(r.id)) {
      if (!r.album.empty()) name = r.album;
      break;
    }
  }
  const std::string count = picked.size() == 1 ? "this track" : fmt::format("these {} tracks", picked.size());
  if (fetching) {
    return {"Fetching from MusicBrainz, Discogs, Last.fm…",
            fmt::format("Asking about {}. Keep editing; suggestions appear when it's done.", count), 2};
  }
  if (!fetched) {
    return {fmt::format("Elsewhere not fetched for {}", name),
            fmt::format("MusicBrainz, Discogs and Last.fm haven't been asked about {}. Fetch now asks them; what "
                        "they say shows as suggestions, never as your tags.",
                        count),
            1};
  }
  return {fmt::format("Elsewhere fetched for {}", name),
          "MB MusicBrainz, DC Discogs and LFM Last.fm suggestions are under each field.", 3};
}

std::vector<OtherFieldView> TagForm::other_field_views() const {
  std::vector<OtherFieldView> out;
  std::string group;
  for (const auto& f : other_fields) {
    if (f.group != group) {
      out.push_back({"", f.group, "", true, false, false, true});
      group = f.group;
    }
    out.push_back({f.key, f.label, f.value, false, f.mixed, f.changed, f.read_only});
  }
  return out;
}

std::string field_label(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kLabels = {{
      {"isrc", "ISRC"},
      {"asin", "ASIN"},
      {"djmixer", "DJ mixer"},
      {"artistsort", "Artist sort"},
      {"releasetype", "Release type"},
      {"acoustid_id", "AcoustID"},
      {"discsubtitle", "Disc title"},
      {"catalognumber", "Catalogue number"},
      {"releasestatus", "Release status"},
      {"releasecountry", "Release country"},
      {"albumartistsort", "Album artist sort"},
  }};
  for (const auto& [k, label] : kLabels) {
    if (k == key) return std::string(label);
  }
  if (key.starts_with("musicbrainz_")) {
    std::string rest(key.substr(12));
    for (auto& c : rest) {
      if (c == '_') c = ' ';
    }
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest.compare(i, 2, "id") == 0) {
        out += "ID";
        ++i;
      } else {
        out += rest[i];
      }
    }
    return "MusicBrainz " + out;
  }
  return generic_tag_label(key);
}

}  // namespace tolvar::engine::tags
