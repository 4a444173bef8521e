// What a save of the tag form would do, the track list in album runs, the
// album tick, the genre pills and the tree with its counters.

#include <algorithm>

#include <fmt/format.h>

#include "base/paths.h"
#include "core/folders/folder_state.h"
#include "engine/tags/form.h"
#include "meta/todo/todo_settings.h"
#include "tagkey/genre_key.h"

namespace tolvar::engine::tags {

namespace {

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

SaveSummary TagForm::save_summary(bool hands_off, bool write_files) const {
  if (!head) return {"", "Save", false};
  static constexpr std::array<std::string_view, kBasicFields> kLabels = {
      "Title", "Artist", "Album", "Album artist", "Track", "Original title", "Year"};
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < kBasicFields; ++i) {
    if (head->basic[i].changed || head->basic[i].reset_to_stored) labels.emplace_back(kLabels[i]);
  }
  if (!auto_numbers.empty()) labels.emplace_back("Track (auto-number)");
  for (const auto* list : {&extra_fields, &other_fields}) {
    for (const auto& row : *list) {
      if (row.changed) labels.push_back(row.label);
    }
  }
  const std::size_t genre_changes = head->switched_off.size() + head->typed_tags.size();
  if (genre_changes > 0) labels.push_back(fmt::format("{} genre change{}", genre_changes, plural(genre_changes)));
  static constexpr std::array<std::string_view, 3> kBoxes = {"Genre", "Mood", "Descriptors"};
  for (std::size_t b = 0; b < 3; ++b) {
    if (tag_boxes[b].changed()) labels.emplace_back(kBoxes[b]);
  }

  const std::size_t n = head->ids.size();
  const std::string songs = fmt::format("{} song{}", n, plural(n));
  std::string files;
  if (hands_off) {
    files = "Your edits stay in Tolvar; the files stay as they are";
  } else if (write_files) {
    if (head->writes_files) {
      files = fmt::format("also written into {} file{}", n, plural(n));
    } else if (!head->write_note.empty()) {
      files = head->write_note;
    } else {
      files = "the files stay as they are";
    }
  } else {
    files = "Write into files is off: the files stay as they are";
  }
  SaveSummary out;
  out.label = "Save " + songs;
  if (!labels.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? ", " : "") + labels[i];
    out.summary = fmt::format("Saves {} on {} · {}", joined, songs, files);
    out.has_changes = true;
  } else {
    out.summary = fmt::format(
        "Editing {}. No changes yet.{}", songs,
        n >= 2 ? " Fields showing <keep> differ between the songs; type to set them for all." : "");
  }
  return out;
}

SaveSummary TagForm::save_summary_now() const {
  return save_summary(core::folders::hands_off(), meta::todo::effective_todo_settings().write_files != 0);
}

std::vector<AlbumRun> TagForm::album_runs() const {
  std::vector<AlbumRun> out;
  for (std::size_t p = 0; p < visible.size(); ++p) {
    if (p == 0 || rows[visible[p]].album != rows[visible[p - 1]].album) {
      out.emplace_back(p, p + 1);
    } else {
      out.back().second = p + 1;
    }
  }
  return out;
}

std::set<std::int64_t> TagForm::album_tick(std::size_t row) const {
  std::set<std::int64_t> out = picked;
  for (const auto& [start, end] : album_runs()) {
    if (row < start || row >= end) continue;
    const std::string& key = rows[visible[start]].album_key;
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) {
      if (r.album_key == key) ids.push_back(r.id);
    }
    const bool all = std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return picked.contains(id); });
    for (const auto id : ids) {
      if (all) {
        out.erase(id);
      } else {
        out.insert(id);
      }
    }
    break;
  }
  return out;
}

std::vector<TrackRowView> TagForm::summary_view() const {
  const bool multi_disc_form = std::any_of(rows.begin(), rows.end(), [](const SongRow& r) { return r.disc && *r.disc > 1; });
  std::vector<TrackRowView> out;
  for (const auto& [start, end] : album_runs()) {
    std::set<std::optional<std::uint64_t>> discs;
    std::size_t picked_in_run = 0;
    for (std::size_t p = start; p < end; ++p) {
      const auto& r = rows[visible[p]];
      discs.insert(r.disc);
      picked_in_run += picked.contains(r.id) ? 1 : 0;
    }
    const bool multi = discs.size() >= 2;
    const std::uint8_t tick = picked_in_run == end - start ? 2 : picked_in_run > 0 ? 1 : 0;
    for (std::size_t p = start; p < end; ++p) {
      const auto& r = rows[visible[p]];
      TrackRowView v;
      v.title = r.title;
      v.artist = r.artist;
      v.album = r.album;
      if (multi_disc_form && r.disc) {
        v.number = r.track ? fmt::format("{}-{:02}", *r.disc, *r.track) : fmt::format("{}-", *r.disc);
      } else if (r.track) {
        v.number = fmt::format("{:02}", *r.track);
      } else {
        v.number = "\u2014";
      }
      v.path = base::path_text(std::filesystem::path(r.path));
      v.picked = picked.contains(r.id);
      if (p == start) {
        v.album_header = r.album.empty() ? "No album" : r.album;
        v.run_line = fmt::format("{} · {} song{}", r.artist, end - start, plural(end - start));
      }
      if (multi) {
        v.multi_disc = true;
        if (p == start || rows[visible[p - 1]].disc != r.disc) v.disc_header = fmt::format("Disc {}", r.disc.value_or(0));
      }
      v.tick = tick;
      v.last_in_run = p + 1 == end;
      v.disc_end = p + 1 == end || rows[visible[p + 1]].disc != r.disc;
      out.push_back(std::move(v));
    }
  }
  return out;
}

std::vector<GenrePill> FormHead::genre_pills(std::size_t limit) const {
  std::vector<GenrePill> out;
  std::vector<std::string> seen;
  for (const auto& e : tag_tally) {
    if (e.kind != "genre" && e.kind != "style") continue;
    const std::string key = tagkey::genre_key(e.name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    bool off = true;
    for (const auto& other : tag_tally) {
      if ((other.kind == "genre" || other.kind == "style") && tagkey::same_genre(other.name, e.name) &&
          !switched_off.contains({other.source, other.kind, other.name})) {
        off = false;
      }
    }
    out.push_back({"*", e.kind, e.name, off, false});
  }
  if (out.size() > limit) out.resize(limit);
  for (const auto& t : typed_tags) out.push_back({"You", "tag", t, false, true});
  return out;
}

std::vector<ChipView> TagForm::gathered_people_chips() const {
  std::vector<ChipView> out;
  for (const auto& [name, count] : gathered_people) {
    out.push_back({name, "", fmt::format("{}/{}", count, gathered_from), false, false, true});
  }
  return out;
}

TreeCounts TagForm::tree_view() const {
  TreeCounts out;
  const bool dirty = is_dirty();
  std::set<std::int64_t> unsaved;
  if (dirty) unsaved = picked;
  const auto listed = row_snapshots(visible);
  out.nodes = tags::tree_view(listed, expanded, tree_pick, tree_show, unsaved);
  if (tree_pick) out.picked = level_info(all_snapshots(), *tree_pick);
  out.albums = tree_nodes(listed).size();
  out.rows = rows.size();
  for (const auto& r : rows) {
    if (r.feat_note.empty()) ++out.without_feat;
    if (dirty && picked.contains(r.id)) ++out.unsaved;
  }
  out.picked_songs = picked.size();
  return out;
}

}  // namespace tolvar::engine::tags
