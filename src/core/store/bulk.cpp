// Reads for the galaxy, which shows every song at once: each answers for the
// whole library in a fixed number of statements, whatever its size, and
// hands back maps keyed by track id. The statements of a bulk read serve one
// call, so they stay out of the connection's statement cache.

#include "core/store/bulk.h"

#include <array>
#include <bit>
#include <string>
#include <unordered_set>

#include <sqlite3.h>

#include "base/siphash.h"
#include "core/store/identity.h"
#include "core/store/user_fields.h"

namespace tolvar::core::store {

namespace {

// "?, ?, …" for `n` values.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

Result<void> bind_list(sql::Statement& st, std::span<const std::string> values) {
  for (std::size_t i = 0; i < values.size(); ++i) TRY(st.bind(static_cast<int>(i + 1), values[i]));
  return {};
}

// What the galaxy is drawn from, each query in a fixed order so equal
// libraries feed equal streams.
constexpr std::array<std::string_view, 8> kHashQueries = {
    "SELECT id, path, status, title, artist, album, album_artist, mb_recording_id, duplicate_of FROM tracks ORDER BY id",
    "SELECT track_id, model_id, preproc_version, vec FROM audio_vec ORDER BY track_id",
    "SELECT track_id, textproc_version, vec FROM text_vec ORDER BY track_id",
    "SELECT track_id, source, kind, level, name, weight FROM text_tag ORDER BY track_id, source, kind, level, name",
    "SELECT track_id, field, value FROM field_override ORDER BY track_id, field",
    "SELECT track_id, listeners FROM popularity ORDER BY track_id",
    "SELECT track_id, half FROM track_rating ORDER BY track_id",
    "SELECT track_id, key, value FROM mutant_tag ORDER BY track_id, key",
};

void feed_value(base::SipHasher13& h, sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      h.write_u8(0x00);
      break;
    case SQLITE_INTEGER:
      h.write_u64_le(static_cast<std::uint64_t>(sqlite3_column_int64(st, col)));
      break;
    case SQLITE_FLOAT:
      h.write_u64_le(std::bit_cast<std::uint64_t>(sqlite3_column_double(st, col)));
      break;
    case SQLITE_TEXT: {
      const auto* p = sqlite3_column_text(st, col);
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
      h.write_u64_le(n);
      if (n > 0) h.write(std::span(p, n));
      break;
    }
    default: {  // BLOB
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
      h.write_u64_le(n);
      if (n > 0) h.write(std::span(p, n));
      break;
    }
  }
}

}  // namespace

Result<GalaxyRows> Store::galaxy_rows(std::span<const std::string> tag_keys) {
  GalaxyRows rows;
  {
    auto st = TRY(db_.prepare("SELECT id, path FROM tracks"));
    while (TRY(st.step())) rows.paths.emplace(st.int64(0), st.text(1));
  }
  {
    auto st = TRY(db_.prepare(
        "SELECT id, " + std::string(kIdentityColumns) + " FROM tracks WHERE mb_recording_id IS NOT NULL"));
    while (TRY(st.step())) rows.identities.emplace(st.int64(0), read_identity(st, 1));
  }
  rows.merged = TRY(merged_titles());
  {
    auto st = TRY(db_.prepare("SELECT track_id, field, value FROM field_override ORDER BY track_id, field"));
    while (TRY(st.step())) rows.overrides[st.int64(0)].push_back({st.text(1), st.text(2)});
  }
  if (!tag_keys.empty()) {
    auto st = TRY(db_.prepare(
        "SELECT m.track_id, m.key, m.value, m.at FROM mutant_tag m JOIN tracks t ON t.id = m.track_id"
        " WHERE t.mb_recording_id IS NULL AND m.key COLLATE NOCASE IN (" +
        placeholders(tag_keys.size()) + ") ORDER BY m.track_id, m.key"));
    TRY(bind_list(st, tag_keys));
    while (TRY(st.step())) rows.file_tags[st.int64(0)].emplace_back(st.text(1), st.text(2), st.int64(3));
  }
  return rows;
}

Result<std::unordered_map<std::int64_t, std::vector<std::string>>> Store::visible_tag_names() {
  std::unordered_map<std::int64_t, std::vector<std::string>> names;
  auto st = TRY(db_.prepare(
      "SELECT t.track_id, t.name FROM text_tag t WHERE NOT EXISTS (SELECT 1 FROM tag_hidden h"
      " WHERE h.track_id = t.track_id AND h.source = t.source AND h.kind = t.kind AND h.name = t.name)"));
  while (TRY(st.step())) names[st.int64(0)].push_back(st.text(1));
  return names;
}

Result<std::unordered_map<std::int64_t, std::vector<TrackField>>> Store::shown_fields_all(
    std::span<const std::string> fields) {
  std::unordered_map<std::int64_t, std::vector<TrackField>> fetched;
  if (!fields.empty()) {
    auto st = TRY(db_.prepare("SELECT track_id, source, level, field, value FROM track_field WHERE field IN (" +
                              placeholders(fields.size()) + ") ORDER BY track_id, field, source, level, ord"));
    TRY(bind_list(st, fields));
    while (TRY(st.step())) fetched[st.int64(0)].push_back({st.text(1), st.text(2), st.text(3), st.text(4)});
  }

  std::unordered_map<std::int64_t, std::string> years;
  std::unordered_map<std::int64_t, std::vector<StoredField>> stored;
  {
    auto st = TRY(db_.prepare(
        "SELECT track_id, field = 'year', substr(field, 3), value FROM field_override"
        " WHERE field = 'year' OR field LIKE 'f:%' ORDER BY track_id, field"));
    while (TRY(st.step())) {
      if (st.int64(1) != 0) {
        years[st.int64(0)] = st.text(3);
      } else {
        stored[st.int64(0)].push_back({st.text(2), st.text(3)});
      }
    }
  }

  std::unordered_set<std::int64_t> ids;
  for (const auto& [id, _] : fetched) ids.insert(id);
  for (const auto& [id, _] : years) ids.insert(id);
  for (const auto& [id, _] : stored) ids.insert(id);

  const std::unordered_set<std::string_view> wanted(fields.begin(), fields.end());
  std::unordered_map<std::int64_t, std::vector<TrackField>> shown;
  for (const auto id : ids) {
    auto f = fetched.find(id);
    auto y = years.find(id);
    auto s = stored.find(id);
    auto rows = apply_user_fields(f != fetched.end() ? std::move(f->second) : std::vector<TrackField>(),
                                  y != years.end() ? std::optional<std::string>(y->second) : std::nullopt,
                                  s != stored.end() ? std::span<const StoredField>(s->second)
                                                    : std::span<const StoredField>());
    std::erase_if(rows, [&](const TrackField& row) { return !wanted.contains(row.field); });
    if (!rows.empty()) shown.emplace(id, std::move(rows));
  }
  return shown;
}

Result<std::uint64_t> library_content_hash(Store& store) {
  base::SipHasher13 hasher;
  for (const auto query : kHashQueries) {
    hasher.write(query);
    hasher.write_u8(0xFF);
    auto st = TRY(store.db().prepare_cached(query));
    const int columns = sqlite3_column_count(st->raw());
    while (TRY(st->step())) {
      for (int c = 0; c < columns; ++c) feed_value(hasher, st->raw(), c);
    }
  }
  return hasher.finish();
}

}  // namespace tolvar::core::store
