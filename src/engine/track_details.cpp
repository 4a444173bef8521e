#include "engine/track_details.h"

#include <fmt/format.h>

#include "core/store/sqlite.h"
#include "core/store/store.h"

namespace tolvar::engine {

namespace {

constexpr std::string_view kPathOfId = "SELECT path FROM tracks WHERE id = ?1";

// The first `count` characters of UTF-8 text: a character is a lead byte
// with the continuation bytes after it.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::optional<std::string> year_text(std::span<const core::store::TrackField> fields) {
  const core::store::TrackField* chosen = nullptr;
  for (const auto& row : fields) {
    if (row.field == "originaldate") {
      if (chosen == nullptr || chosen->field == "date") chosen = &row;
    } else if (row.field == "date" && chosen == nullptr) {
      chosen = &row;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return first_chars(chosen->value, 4);
}

base::Result<void> track_row_exists(core::sql::Statement& statement, std::int64_t id) {
  if (const int wanted = statement.parameter_count(); wanted != 1) {
    return base::fail(core::sql::QueryError::InvalidParameterCount,
                      fmt::format("wrong number of parameters: given 1, the statement takes {}", wanted));
  }
  statement.reset();
  TRY(statement.bind(1, id));
  const bool found = TRY(statement.step());
  statement.reset();
  if (!found) return base::fail(core::sql::QueryError::NoRows, std::string(core::sql::kNoRowsText));
  return {};
}

base::Result<std::optional<TrackDetails>> TrackDetailsCursor::next(core::store::Store& store) {
  if (at_ >= ids_.size()) return std::nullopt;
  const std::int64_t id = ids_[at_++];
  {
    auto exists = TRY(store.db().prepare_cached(kPathOfId));
    TRY(track_row_exists(*exists, id));
  }
  TrackDetails d;
  d.id = id;
  d.identity = TRY(store.track_identity(id));
  d.track = TRY(store.track(id));
  d.overrides = TRY(store.field_overrides(id));
  d.visible_tags = TRY(store.visible_text_tags(id));
  d.fields = TRY(store.track_fields(id));
  d.year = year_text(d.fields);
  d.year_override = TRY(store.shown_track_fields(id));
  return d;
}

base::Result<std::optional<TrackDetails>> next_track_details(TrackDetailsCursor& cursor, core::store::Store& store) {
  return cursor.next(store);
}

base::Result<std::vector<TrackDetails>> collect_track_details(core::store::Store& store,
                                                             std::span<const std::int64_t> ids) {
  std::vector<TrackDetails> out;
  out.reserve(ids.size());
  TrackDetailsCursor cursor(ids);
  while (auto next = TRY(next_track_details(cursor, store))) out.push_back(std::move(*next));
  return out;
}

}  // namespace tolvar::engine
