// Fields of the user's own naming, the recording the user pinned a song to,
// and the list of structured fields that is shown and written into files:
// the fetched fields with the user's year and stored fields laid over them.

#include <algorithm>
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

// A stored field's row in field_override is its name behind this prefix.
constexpr std::string_view kStoredPrefix = "f:";
constexpr std::string_view kPinField = "pin_recording";
constexpr std::string_view kYou = "You";
// Stored values keep their parts apart with NUL, which no tag value holds.
constexpr char kValueSeparator = '\0';

constexpr std::string_view kUpsertOverrideSql =
    "INSERT INTO field_override (track_id, field, value) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (track_id, field) DO UPDATE SET value = excluded.value";

constexpr std::string_view kOverrideSql = "SELECT value FROM field_override WHERE track_id = ?1 AND field = ?2";

}  // namespace

Result<bool> Store::set_stored_field(std::int64_t track_id, std::string_view name,
                                     std::optional<std::string_view> value) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty() || is_editable_field(trimmed)) {
    return base::fail(fmt::format("not a stored field: {}", trimmed));
  }
  const std::string key = std::string(kStoredPrefix) + std::string(trimmed);

  const auto before = TRY(db_.query_optional<std::string>(kOverrideSql, track_id, key));
  std::optional<std::string> after;
  if (value) {
    after.emplace(*value);
    std::replace(after->begin(), after->end(), ';', kValueSeparator);
  }
  if (before == after) return false;

  const std::int64_t at = base::clock().unix_seconds();
  TRY(sql::immediate_transaction(db_, [&]() -> Result<void> {
    if (!after) {
      TRY(db_.execute("DELETE FROM field_override WHERE track_id = ?1 AND field = ?2", track_id, key));
      TRY(append_edit(db_, track_id, fmt::format("revert:{}", key), before, std::nullopt, at));
    } else {
      TRY(db_.execute(kUpsertOverrideSql, track_id, key, *after));
      TRY(append_edit(db_, track_id, key, before, after, at));
    }
    return {};
  }));
  return true;
}

Result<std::vector<StoredField>> Store::stored_fields(std::int64_t track_id) {
  std::vector<StoredField> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT field, value FROM field_override WHERE track_id = ?1 AND field LIKE 'f:%' ORDER BY field"));
  TRY(st->bind(1, track_id));
  while (TRY(st->step())) out.push_back({st->text(0).substr(kStoredPrefix.size()), st->text(1)});
  return out;
}

Result<void> Store::pin_recording(std::int64_t track_id, std::string_view recording_id) {
  // Written even when unchanged: each pin is a deliberate act worth keeping
  // in the record of the user's changes.
  const auto before = TRY(field_pin_recording(track_id));
  TRY(db_.execute(kUpsertOverrideSql, track_id, kPinField, recording_id));
  TRY(append_edit(db_, track_id, kPinField, before, std::string(recording_id), base::clock().unix_seconds()));
  return {};
}

Result<std::optional<std::string>> Store::field_pin_recording(std::int64_t track_id) {
  return db_.query_optional<std::string>(kOverrideSql, track_id, kPinField);
}

Result<std::vector<TrackField>> Store::shown_track_fields(std::int64_t track_id) {
  auto year = TRY(db_.query_optional<std::string>(kOverrideSql, track_id, std::string_view("year")));
  auto fields = TRY(track_fields(track_id));
  const auto stored = TRY(stored_fields(track_id));
  return apply_user_fields(std::move(fields), year, stored);
}

std::vector<TrackField> apply_user_fields(std::vector<TrackField> fields, const std::optional<std::string>& year,
                                          std::span<const StoredField> stored) {
  if (year) {
    std::erase_if(fields, [](const TrackField& f) { return f.field == "date" || f.field == "originaldate"; });
    fields.push_back({std::string(kYou), "release", "date", *year});
  }
  for (const auto& [name, value] : stored) {
    auto first = std::find_if(fields.begin(), fields.end(), [&](const TrackField& f) { return f.field == name; });
    // A user's value of a fetched field keeps the level it was fetched at.
    const std::string level = first != fields.end() ? first->level : "recording";
    std::erase_if(fields, [&](const TrackField& f) { return f.field == name; });
    std::size_t start = 0;
    while (true) {
      const std::size_t end = value.find(kValueSeparator, start);
      fields.push_back({std::string(kYou), level, name, value.substr(start, end - start)});
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return fields;
}

}  // namespace tolvar::core::store
