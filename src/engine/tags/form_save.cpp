// Saving a tag form as one edit record, undoing the last save, and the
// question that stands before anything that would drop unsaved edits.

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "core/folders/folder_state.h"
#include "engine/tags/form.h"
#include "engine/tags/undo_edit.h"
#include "meta/todo/todo_settings.h"
#include "tagkey/genre_key.h"

namespace tolvar::engine::tags {

namespace {

bool chips_differ(const TagBox& box) { return box.changed(); }

bool four_ascii_digits(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::variant<TagEdit, std::string> FormHead::edit_head() const {
  TagEdit edit;
  auto& f = edit.fields;
  for (const auto& row : basic) {
    if (row.reset_to_stored) edit.reverts.push_back(row.key);
    if (!row.changed) continue;
    const std::string value(base::trim_white_space(row.value));
    if (value.empty()) continue;
    if (row.key == "year") {
      if (!four_ascii_digits(value)) return std::string("Year needs four digits.");
      f.year = value;
    } else if (row.key == "track_no") {
      const auto n = parse_whole_number(value);
      if (!n) return fmt::format("Track no. must be a number, not \"{}\"", value);
      f.track_no = *n;
    } else if (row.key == "title") {
      f.title = value;
    } else if (row.key == "artist") {
      f.artist = value;
    } else if (row.key == "album") {
      f.album = value;
    } else if (row.key == "album_artist") {
      f.album_artist = value;
    } else if (row.key == "title_original") {
      f.title_original = value;
    }
  }
  for (const auto& name : typed_tags) f.add.push_back({"tag", name});
  for (const auto& [source, kind, name] : switched_off) f.remove.push_back({source, kind, name});
  edit.tracks = ids;
  edit.write_files = writes_files && meta::todo::effective_todo_settings().write_files != 0 &&
                     core::folders::write_into_files();
  return edit;
}

bool TagForm::is_dirty() const {
  if (head) {
    for (const auto& row : head->basic) {
      if (row.changed || row.reset_to_stored) return true;
    }
    if (!head->typed_tags.empty() || !head->switched_off.empty()) return true;
  }
  if (!auto_numbers.empty()) return true;
  for (const auto* list : {&extra_fields, &other_fields}) {
    for (const auto& row : *list) {
      if (row.changed) return true;
    }
  }
  return std::any_of(tag_boxes.begin(), tag_boxes.end(), chips_differ);
}

std::vector<std::int64_t> TagForm::edit_targets(std::string_view key, const std::vector<std::int64_t>& ids) const {
  if (!single_album || (key != "totaltracks" && key != "totaldiscs")) return ids;
  const bool by_disc = key == "totaltracks";
  std::vector<std::int64_t> out = ids;
  std::vector<const SongRow*> sources;
  for (const auto& r : rows) {
    if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) sources.push_back(&r);
  }
  for (const auto& r : rows) {
    if (r.album_key.empty() || std::find(out.begin(), out.end(), r.id) != out.end()) continue;
    const bool match = std::any_of(sources.begin(), sources.end(), [&](const SongRow* s) {
      return s->album_key == r.album_key && (!by_disc || s->disc == r.disc);
    });
    if (match) out.push_back(r.id);
  }
  return out;
}

std::variant<TagEdit, std::string> TagForm::edit_record() const {
  if (!head) return std::string("Nothing to save");
  auto made = head->edit_head();
  if (auto* message = std::get_if<std::string>(&made)) return std::move(*message);
  TagEdit edit = std::move(std::get<TagEdit>(made));
  for (const auto& [id, number] : auto_numbers) {
    core::store::FieldEdit per;
    per.track_no = number;
    edit.per_track.emplace_back(id, std::move(per));
  }
  for (const auto* list : {&extra_fields, &other_fields}) {
    for (const auto& row : *list) {
      if (!row.changed || row.read_only) continue;
      const std::string value(base::trim_white_space(row.value));
      for (const auto id : edit_targets(row.key, edit.tracks)) edit.field_sets.push_back({row.key, id, value});
    }
  }
  static constexpr std::array<std::string_view, 3> kKinds = {"genre", "mood", "tag"};
  std::vector<core::store::TagTriple> file_hides;
  for (std::size_t b = 0; b < 3; ++b) {
    const auto& box = tag_boxes[b];
    const std::string kind(kKinds[b]);
    const auto has = [](const std::vector<Chip>& list, const std::string& name) {
      return std::any_of(list.begin(), list.end(), [&](const Chip& c) { return tagkey::same_genre(c.name, name); });
    };
    for (const auto& c : box.chips) {
      if (!has(box.saved_chips, c.name)) edit.fields.add_at.push_back({kind, tag_level, c.name});
    }
    for (const auto& c : box.saved_chips) {
      if (has(box.chips, c.name)) continue;
      for (const auto& raw : box.raw_names) {
        if (!tagkey::same_genre(raw, c.name)) continue;
        edit.fields.remove_at.push_back({kind, tag_level, raw});
        if (tag_level == "recording") file_hides.push_back({"File", kind, raw});
      }
    }
  }
  edit.fields.remove.insert(edit.fields.remove.end(), file_hides.begin(), file_hides.end());
  return edit;
}

SaveStart TagForm::save(const EditSubmitter& submit) {
  if (saving || !is_dirty()) return {};
  auto made = edit_record();
  if (auto* message = std::get_if<std::string>(&made)) {
    parked_pick.reset();
    return {1, std::move(*message)};
  }
  TagEdit edit = std::move(std::get<TagEdit>(made));
  // Read before the save changes anything; without it the save still goes.
  std::optional<TagEdit> undo;
  if (store_path) undo = undo_record_for(*store_path, edit);
  if (!submit(edit)) {
    parked_pick.reset();
    return {2, {}};
  }
  pending_undo = std::move(undo);
  saving = true;
  return {3, "Saving · re-embedding text · re-charting…"};
}

SaveStart TagForm::undo(const EditSubmitter& submit) {
  if (saving) return {};
  auto record = std::move(undo_record);
  undo_record.reset();
  if (!record) return {};
  if (!submit(*record)) return {2, {}};
  saving = true;
  undoing = true;
  return {3, "Undoing the last save…"};
}

SaveOutcome TagForm::save_result(bool failed, std::string_view text) {
  const bool was_saving = saving;
  saving = false;
  SaveOutcome out;
  if (!was_saving) return out;
  if (failed && !text.starts_with("Saved in Tolvar")) {
    parked_pick.reset();
    pending_undo.reset();
    undoing = false;
    out.text = fmt::format("Couldn't save: {}", text);
    out.is_error = true;
    out.next = 1;
  } else if (failed) {
    parked_pick.reset();
    if (undoing) {
      undoing = false;
      undo_record.reset();
    } else {
      undo_record = std::move(pending_undo);
      pending_undo.reset();
    }
    save_note = std::string(text);
    out.text = std::string(text);
    out.is_error = true;
    out.next = 4;
  } else {
    if (undoing) {
      undoing = false;
      undo_record.reset();
      out.text = fmt::format("Undone · {}", text);
    } else {
      undo_record = std::move(pending_undo);
      pending_undo.reset();
      out.text = std::string(text);
    }
    auto pick = std::move(parked_pick);
    parked_pick.reset();
    if (!pick) {
      out.next = 4;
    } else if (pick->kind == 2) {
      out.next = 2;
    } else if (pick->kind == 5) {
      out.next = 3;
    } else {
      apply_pick(*pick);
      out.next = 4;
    }
  }
  out.can_undo = undo_record.has_value();
  return out;
}

void TagForm::revert() {
  head.reset();
  extra_fields.clear();
  other_fields.clear();
  auto_numbers.clear();
  tag_boxes = {};
}

void TagForm::reset_tag_lookups(const std::vector<std::vector<std::string>>& lists) {
  static constexpr std::array<std::string_view, 3> kKinds = {"genre", "mood", "tags"};
  // Made before the slots' lock is taken: the lookup never waits on it.
  std::vector<std::shared_ptr<meta::services::TagVocabulary>> made;
  for (std::size_t i = 0; i < 3 && i < lists.size(); ++i) {
    made.push_back(meta::services::new_tag_lookup(lists[i], std::string(kKinds[i])));
  }
  std::lock_guard lock(box_lookup->lock);
  for (std::size_t i = 0; i < made.size(); ++i) {
    auto& slot = box_lookup->slots[i];
    slot.vocabulary = std::move(made[i]);
    slot.query.clear();
    slot.results.clear();
  }
}

std::optional<Pick> TagForm::request_pick(Pick pick) {
  if (is_dirty()) {
    parked_pick = std::move(pick);
    return std::nullopt;
  }
  return pick;
}

AnswerOutcome TagForm::answer(int choice) {
  AnswerOutcome out;
  if (choice == 1) {
    out.save = true;
    return out;
  }
  if (choice == 2) {
    auto pick = std::move(parked_pick);
    parked_pick.reset();
    if (!pick) return out;
    head.reset();
    auto_numbers.clear();
    extra_fields.clear();
    other_fields.clear();
    out.pick = std::move(pick);
    return out;
  }
  parked_pick.reset();
  return out;
}

std::optional<Pick> TagForm::step_pick(int by) {
  if (!tree_pick) return std::nullopt;
  const auto all = all_snapshots();
  const auto target = step_target(all, *tree_pick, by);
  if (!target) return std::nullopt;
  for (const auto& k : key_path(all, *target)) {
    if (k.kind != TreeKey::Kind::Track) expanded.insert(k);
  }
  Pick pick;
  pick.kind = 4;
  pick.key = *target;
  return pick;
}

std::uint8_t TagForm::take_refresh() {
  const bool was = fetching;
  fetching = false;
  if (!was) return 2;
  return is_dirty() ? 0 : 1;
}

bool TagForm::replace_album_songs(const std::vector<std::int64_t>& ids) {
  if (!single_album || is_dirty() || song_ids == ids) return false;
  song_ids = ids;
  return true;
}

std::pair<std::vector<std::int64_t>, std::string> TagForm::remove_targets() const {
  std::vector<std::int64_t> ids;
  const SongRow* only = nullptr;
  for (const auto& r : rows) {
    if (!picked.contains(r.id)) continue;
    ids.push_back(r.id);
    only = &r;
  }
  if (ids.size() == 1) return {ids, only->title};
  return {ids, fmt::format("{} tracks", ids.size())};
}

void TagForm::toggle_source_tag(std::string_view source, std::string_view kind, std::string_view name) {
  if (!head) return;
  auto& off = head->switched_off;
  if (source == "*") {
    std::vector<SourceTag> candidates;
    for (const auto& e : head->tag_tally) {
      if (e.name == name) candidates.emplace_back(e.source, e.kind, e.name);
    }
    const bool all_off =
        std::all_of(candidates.begin(), candidates.end(), [&](const SourceTag& t) { return off.contains(t); });
    for (const auto& t : candidates) {
      if (all_off) {
        off.erase(t);
      } else {
        off.insert(t);
      }
    }
    return;
  }
  if (source == "You" && kind == "tag") {
    auto& typed = head->typed_tags;
    const bool is_typed = std::find(typed.begin(), typed.end(), name) != typed.end();
    const bool tallied = std::any_of(head->tag_tally.begin(), head->tag_tally.end(),
                                     [&](const TallyEntry& e) { return e.source == "You" && e.name == name; });
    if (is_typed && !tallied) {
      std::erase(typed, std::string(name));
      return;
    }
  }
  SourceTag t{std::string(source), std::string(kind), std::string(name)};
  if (!off.erase(t)) off.insert(std::move(t));
}

}  // namespace tolvar::engine::tags
