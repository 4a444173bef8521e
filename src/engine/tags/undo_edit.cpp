#include "engine/tags/undo_edit.h"

#include <algorithm>

#include "base/text.h"
#include "core/store/store.h"
#include "core/store/user_fields.h"
#include "engine/tags/form_text.h"
#include "meta/todo/match_text.h"

namespace tolvar::engine::tags {

namespace {

// Stored fields keep several values apart with NUL; the editor shows "; ".
std::string joined(std::string value) {
  std::string out;
  for (const char c : value) {
    if (c == '\0') {
      out += "; ";
    } else {
      out += c;
    }
  }
  return out;
}

// The user's value of a field: the editable ones by name, the others as
// stored fields ("f:" prefix).
std::optional<std::string> user_value(const std::vector<core::store::FieldValue>& overrides, std::string_view field) {
  const std::string key = core::store::is_editable_field(field) ? std::string(field) : "f:" + std::string(field);
  for (const auto& o : overrides) {
    if (o.field == key) return joined(o.value);
  }
  return std::nullopt;
}

}  // namespace

SourcedValue field_value_and_source(const std::vector<std::pair<std::string, std::string>>& values_by_source,
                                    const std::vector<std::pair<std::string, std::string>>& file_tags,
                                    std::string_view field) {
  if (!values_by_source.empty()) {
    std::string source = values_by_source.front().first;
    for (const auto& [s, _] : values_by_source) {
      if (s == "You") source = "You";
    }
    std::string value;
    for (const auto& [s, v] : values_by_source) {
      if (s != source) continue;
      const auto t = base::trim_white_space(v);
      if (t.empty()) continue;
      if (!value.empty()) value += "; ";
      value += t;
    }
    return {source, value};
  }
  auto found = meta::todo::file_field(file_tags, field);
  if (!found && field == "comment") {
    for (const char* key : {"comm", "description", "\xc2\xa9" "cmt"}) {
      found = meta::todo::file_field(file_tags, key);
      if (found) break;
    }
  }
  if (found) return {"File", *found};
  return {};
}

base::Result<TagEdit> undo_edit_from(core::store::Store& store, const TagEdit& save) {
  const auto& f = save.fields;
  std::vector<std::string> names;
  if (f.title) names.emplace_back("title");
  if (f.artist) names.emplace_back("artist");
  if (f.album) names.emplace_back("album");
  if (f.album_artist) names.emplace_back("album_artist");
  if (f.title_original) names.emplace_back("title_original");
  if (f.year) names.emplace_back("year");
  if (f.track_no) names.emplace_back("track_no");
  for (const auto& [_, per] : save.per_track) {
    if (per.track_no) names.emplace_back("track_no");
  }
  for (const auto& set : save.field_sets) names.push_back(set.field);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  TagEdit undo;
  undo.tracks = save.tracks;
  undo.write_files = save.write_files;
  // Only the seven editable fields go back by revert; the others are put
  // back one by one below.
  for (const auto& n : names) {
    if (core::store::is_editable_field(n)) undo.reverts.push_back(n);
  }

  for (const auto id : save.tracks) {
    const auto overrides = TRY(store.field_overrides(id));
    const auto shown = TRY(store.visible_text_tags(id));
    const auto shows = [&](std::string_view source, std::string_view kind, std::string_view name,
                           std::optional<std::string_view> level = std::nullopt) {
      return std::any_of(shown.begin(), shown.end(), [&](const core::store::TextTag& t) {
        return t.source == source && t.kind == kind && t.name == name && (!level || t.level == *level);
      });
    };
    core::store::FieldEdit restore;
    for (const auto& n : names) {
      auto value = user_value(overrides, n);
      if (!value) continue;
      if (n == "title") restore.title = value;
      if (n == "artist") restore.artist = value;
      if (n == "album") restore.album = value;
      if (n == "album_artist") restore.album_artist = value;
      if (n == "title_original") restore.title_original = value;
      if (n == "year") restore.year = value;
      if (n == "track_no") restore.track_no = parse_whole_number(*value);
    }
    for (const auto& t : f.add) {
      if (!shows("You", t.kind, t.name)) restore.remove.push_back({"You", t.kind, t.name});
    }
    for (const auto& t : f.remove) {
      if (!shows(t.source == "You" ? "You" : t.source, t.kind, t.name)) continue;
      if (t.source == "You") {
        restore.add.push_back({t.kind, t.name});
      } else {
        undo.unhide.push_back({t.source, t.kind, id, t.name});
      }
    }
    for (const auto& u : save.unhide) {
      if (u.track_id == id && !shows(u.source, u.kind, u.name)) restore.remove.push_back({u.source, u.kind, u.name});
    }
    // Chips the save adds go again; chips it removes come back.
    for (const auto& t : f.add_at) {
      if (!shows("You", t.kind, t.name, t.level)) restore.remove_at.push_back(t);
    }
    for (const auto& t : f.remove_at) {
      if (shows("You", t.kind, t.name, t.level)) restore.add_at.push_back(t);
    }
    undo.per_track.emplace_back(id, std::move(restore));
  }

  for (const auto& set : save.field_sets) {
    const auto overrides = TRY(store.field_overrides(set.track_id));
    FieldSet back{set.field, set.track_id, user_value(overrides, set.field)};
    const bool empties = set.value && base::trim_white_space(*set.value).empty();
    if (!back.value && empties) {
      std::vector<std::pair<std::string, std::string>> by_source;
      for (const auto& tf : TRY(store.track_fields(set.track_id))) {
        if (tf.field == set.field) by_source.emplace_back(tf.source, tf.value);
      }
      const auto file_tags = TRY(store.mutant_tags(set.track_id));
      auto shown = field_value_and_source(by_source, file_tags, set.field);
      if (!shown.value.empty()) back.value = std::move(shown.value);
    }
    undo.field_sets.push_back(std::move(back));
  }
  return undo;
}

std::optional<TagEdit> undo_record_for(const std::filesystem::path& db, const TagEdit& save) {
  auto store = core::store::open_store_at(db);
  if (!store) return std::nullopt;
  auto undo = undo_edit_from(*store, save);
  if (!undo) return std::nullopt;
  return std::move(*undo);
}

}  // namespace tolvar::engine::tags
