// The user's own values of a song's fields and tags. They never overwrite
// what was fetched: field values go to field_override, the user's tags are
// text_tag rows of source "You", and fetched tags the user removed are only
// hidden. Every change is appended to `edits`, so each value can be traced
// back to the hand that set it.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/store.h"
#include "core/store/user_fields.h"

namespace tolvar::core::store {

namespace {

constexpr std::string_view kYou = "You";
constexpr std::string_view kRecordingLevel = "recording";

// The shown value of one of the six fields that are columns of `tracks`:
// the user's value, else the column as text.
const std::string& column_value_sql(std::string_view field) {
  static const auto sqls = [] {
    std::array<std::string, kEditableFields.size()> out;
    for (std::size_t i = 0; i < kEditableFields.size(); ++i) {
      out[i] = fmt::format(
          "SELECT COALESCE((SELECT value FROM field_override WHERE track_id = ?1 AND field = ?2), CAST({} AS TEXT))\n"
          "                     FROM tracks WHERE id = ?1",
          kEditableFields[i]);
    }
    return out;
  }();
  const auto at = std::find(kEditableFields.begin(), kEditableFields.end(), field) - kEditableFields.begin();
  return sqls[static_cast<std::size_t>(at)];
}

// Neither fetched nor user-set dates are trusted past the year here; an
// 'originaldate' sorts before 'date' and so wins when both exist.
constexpr std::string_view kYearSql =
    "SELECT COALESCE((SELECT value FROM field_override WHERE track_id = ?1 AND field = 'year'),"
    " (SELECT substr(value, 1, 4) FROM track_field WHERE track_id = ?1 AND field IN ('originaldate', 'date')"
    " ORDER BY field DESC LIMIT 1))";

constexpr std::string_view kAddUserTagSql =
    "INSERT INTO text_tag (track_id, source, kind, level, name, weight) SELECT ?1, 'You', ?2, ?3, ?4, 1.0"
    " WHERE NOT EXISTS (SELECT 1 FROM text_tag WHERE track_id = ?1 AND source = 'You' AND kind = ?2 AND level = ?3"
    " AND name = ?4)";

constexpr std::string_view kDeleteUserTagSql =
    "DELETE FROM text_tag WHERE track_id = ?1 AND source = 'You' AND kind = ?2 AND level = ?3 AND name = ?4";

// A fetched tag stays stored: hiding it survives every later fetch of it.
constexpr std::string_view kHideFetchedTagSql =
    "INSERT INTO tag_hidden (track_id, source, kind, name) SELECT ?1, ?2, ?3, ?4"
    " WHERE EXISTS (SELECT 1 FROM text_tag WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND name = ?4)"
    " AND NOT EXISTS (SELECT 1 FROM tag_hidden WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND name = ?4)";

Error not_editable(std::string_view field) { return Error(fmt::format("not an editable field: {}", field)); }

}  // namespace

bool is_editable_field(std::string_view name) {
  return std::find(kEditableFields.begin(), kEditableFields.end(), name) != kEditableFields.end();
}

Result<void> append_edit(sql::Connection& db, std::int64_t track_id, std::string_view field,
                         const std::optional<std::string>& old_value, const std::optional<std::string>& new_value,
                         std::int64_t at) {
  TRY(db.execute("INSERT INTO edits (track_id, field, old, new, at) VALUES (?1, ?2, ?3, ?4, ?5)", track_id, field,
                 old_value, new_value, at));
  return {};
}

Result<std::optional<std::string>> Store::current_field_value(std::int64_t track_id, std::string_view field) {
  if (!is_editable_field(field)) return std::unexpected(not_editable(field));
  auto value = field == "year"
                   ? TRY(db_.query_optional<std::optional<std::string>>(kYearSql, track_id))
                   : TRY(db_.query_optional<std::optional<std::string>>(column_value_sql(field), track_id, field));
  if (!value) return std::optional<std::string>();
  return std::move(*value);
}

Result<std::optional<std::string>> Store::shown_field_value(std::int64_t track_id, std::string_view field) {
  auto value = TRY(current_field_value(track_id, field));
  if (field != "album" && field != "album_artist") return value;
  // The user's own value wins over a merge; a merge over the stored value.
  if (TRY(db_.query_optional<std::int64_t>("SELECT 1 FROM field_override WHERE track_id = ?1 AND field = ?2",
                                           track_id, field))) {
    return value;
  }
  const auto merge = TRY(album_merge_of(track_id));
  if (!merge) return value;
  if (field == "album") return std::optional<std::string>(merge->title);
  return merge->album_artist ? merge->album_artist : value;
}

Result<std::vector<FieldValue>> Store::field_overrides(std::int64_t track_id) {
  std::vector<FieldValue> out;
  auto st = TRY(db_.prepare_cached("SELECT field, value FROM field_override WHERE track_id = ?1 ORDER BY field"));
  TRY(st->bind(1, track_id));
  while (TRY(st->step())) out.push_back({st->text(0), st->text(1)});
  return out;
}

Result<std::vector<std::int64_t>> Store::text_dirty_tracks() {
  std::vector<std::int64_t> out;
  auto st = TRY(db_.prepare_cached("SELECT id FROM tracks WHERE text_dirty = 1 ORDER BY id"));
  while (TRY(st->step())) out.push_back(st->int64(0));
  return out;
}

Result<std::int64_t> Store::edit_fields(std::int64_t track_id, const FieldEdit& edit) {
  const std::int64_t at = base::clock().unix_seconds();
  if (!TRY(db_.query_optional<std::int64_t>("SELECT 1 FROM tracks WHERE id = ?1", track_id))) {
    return base::fail(fmt::format("no track {}", track_id));
  }

  const std::optional<std::string> track_no =
      edit.track_no ? std::optional<std::string>(std::to_string(*edit.track_no)) : std::nullopt;
  // In kEditableFields' order.
  const std::array<const std::optional<std::string>*, kEditableFields.size()> values = {
      &edit.title, &edit.artist, &edit.album, &edit.album_artist, &track_no, &edit.title_original, &edit.year,
  };

  return sql::immediate_transaction(db_, [&]() -> Result<std::int64_t> {
    std::int64_t changes = 0;
    bool text_changed = false;

    for (std::size_t i = 0; i < kEditableFields.size(); ++i) {
      const std::string_view field = kEditableFields[i];
      if (!*values[i]) continue;
      // Blank means "not given": only a revert takes a value away.
      const std::string value(trim_white_space(**values[i]));
      if (value.empty()) continue;
      const auto shown = TRY(shown_field_value(track_id, field));
      if (shown == value) continue;

      TRY(db_.execute(
          "INSERT INTO field_override (track_id, field, value) VALUES (?1, ?2, ?3)"
          " ON CONFLICT (track_id, field) DO UPDATE SET value = excluded.value",
          track_id, field, value));
      TRY(append_edit(db_, track_id, field, shown, value, at));

      if (field == "title") {
        // The user's title is the one title tag left in sight.
        TRY(db_.execute("DELETE FROM text_tag WHERE track_id = ?1 AND source = 'You' AND kind = 'title'", track_id));
        TRY(db_.execute(
            "INSERT INTO tag_hidden (track_id, source, kind, name)"
            " SELECT DISTINCT t.track_id, t.source, t.kind, t.name FROM text_tag t"
            " WHERE t.track_id = ?1 AND t.kind = 'title' AND t.source <> 'You'"
            " AND NOT EXISTS (SELECT 1 FROM tag_hidden h WHERE h.track_id = ?1 AND h.source = t.source"
            " AND h.kind = t.kind AND h.name = t.name)",
            track_id));
        TRY(db_.execute(
            "INSERT INTO text_tag (track_id, source, kind, level, name, weight)"
            " VALUES (?1, 'You', 'title', 'recording', ?2, 1.0)",
            track_id, value));
        text_changed = true;
      }
      ++changes;
    }

    auto add_tag = [&](std::string_view kind, std::string_view level, std::string_view name,
                       std::string new_text) -> Result<void> {
      if (TRY(db_.execute(kAddUserTagSql, track_id, kind, level, name)) == 0) return {};
      TRY(append_edit(db_, track_id, "tag+", std::nullopt, std::move(new_text), at));
      ++changes;
      text_changed = true;
      return {};
    };
    auto record_removal = [&](std::string old_text) -> Result<void> {
      TRY(append_edit(db_, track_id, "tag-", std::move(old_text), std::nullopt, at));
      ++changes;
      text_changed = true;
      return {};
    };

    for (const auto& tag : edit.add) {
      const auto kind = trim_white_space(tag.kind);
      const auto name = trim_white_space(tag.name);
      if (kind.empty() || name.empty()) continue;
      TRY(add_tag(kind, kRecordingLevel, name, fmt::format("{}:{}:{}", kYou, kind, name)));
    }

    for (const auto& tag : edit.remove) {
      const std::int64_t changed =
          tag.source == kYou ? TRY(db_.execute(kDeleteUserTagSql, track_id, tag.kind, kRecordingLevel, tag.name))
                             : TRY(db_.execute(kHideFetchedTagSql, track_id, tag.source, tag.kind, tag.name));
      if (changed == 0) continue;
      TRY(record_removal(fmt::format("{}:{}:{}", tag.source, tag.kind, tag.name)));
    }

    for (const auto& tag : edit.add_at) {
      const auto kind = trim_white_space(tag.kind);
      const auto level = trim_white_space(tag.level);
      const auto name = trim_white_space(tag.name);
      if (kind.empty() || level.empty() || name.empty()) continue;
      TRY(add_tag(kind, level, name, fmt::format("{}:{}:{}:{}", kYou, kind, level, name)));
    }

    for (const auto& tag : edit.remove_at) {
      if (TRY(db_.execute(kDeleteUserTagSql, track_id, tag.kind, tag.level, tag.name)) == 0) continue;
      TRY(record_removal(fmt::format("{}:{}:{}:{}", kYou, tag.kind, tag.level, tag.name)));
    }

    // Only titles and tags feed the track's text vector.
    if (text_changed) TRY(db_.execute("UPDATE tracks SET text_dirty = 1 WHERE id = ?1", track_id));
    return changes;
  });
}

Result<bool> Store::revert_field(std::int64_t track_id, std::string_view field) {
  if (!is_editable_field(field)) return std::unexpected(not_editable(field));
  auto removed =
      TRY(db_.query_optional<std::string>("SELECT value FROM field_override WHERE track_id = ?1 AND field = ?2",
                                          track_id, field));
  if (!removed) return false;

  TRY(sql::immediate_transaction(db_, [&]() -> Result<void> {
    TRY(db_.execute("DELETE FROM field_override WHERE track_id = ?1 AND field = ?2", track_id, field));
    if (field == "title") {
      // Every fetched title comes back into sight, also one hidden by a tag removal.
      TRY(db_.execute("DELETE FROM text_tag WHERE track_id = ?1 AND source = 'You' AND kind = 'title'", track_id));
      TRY(db_.execute("DELETE FROM tag_hidden WHERE track_id = ?1 AND kind = 'title'", track_id));
      TRY(db_.execute("UPDATE tracks SET text_dirty = 1 WHERE id = ?1", track_id));
    }
    return {};
  }));

  const auto shown = TRY(current_field_value(track_id, field));
  TRY(append_edit(db_, track_id, fmt::format("revert:{}", field), removed, shown, base::clock().unix_seconds()));
  return true;
}


Result<bool> Store::set_track_field(std::int64_t track_id, std::string_view field,
                                    const std::optional<std::string>& value) {
  if (!is_editable_field(field)) return std::unexpected(not_editable(field));
  if (!value) return revert_field(track_id, field);
  FieldEdit edit;
  if (field == "track_no") {
    const std::string_view text = trim_white_space(*value);
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) {
      return base::fail(fmt::format("not a track number: {}", *value));
    }
    edit.track_no = number;
  } else if (field == "title") {
    edit.title = value;
  } else if (field == "artist") {
    edit.artist = value;
  } else if (field == "album") {
    edit.album = value;
  } else if (field == "album_artist") {
    edit.album_artist = value;
  } else if (field == "title_original") {
    edit.title_original = value;
  } else {
    edit.year = value;
  }
  return TRY(edit_fields(track_id, edit)) > 0;
}

}  // namespace tolvar::core::store
