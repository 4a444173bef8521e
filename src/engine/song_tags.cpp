#include "engine/song_tags.h"

#include "base/text.h"
#include "core/store/store.h"
#include "meta/todo/match_text.h"

namespace tolvar::engine {

base::Result<tags::SongTags> read_song_tags(core::store::Store& store, std::int64_t track_id) {
  tags::SongTags s;
  s.id = track_id;
  s.path = TRY(store.track_path(track_id));
  s.current = TRY(store.track(track_id));
  s.stored = TRY(store.track_identity(track_id));
  const auto fields = TRY(store.track_fields(track_id));
  std::optional<std::string> date, original;
  std::optional<std::string> disc_text;
  for (const auto& f : fields) {
    s.tag_values.push_back({f.source, f.field, f.value});
    if (f.field == "originaldate" && !original) original = f.value;
    if (f.field == "date" && !date) date = f.value;
    if (f.field == "discnumber" && !disc_text) disc_text = f.value;
  }
  // The user's own fields ("f:name", values kept apart by NUL) read as "You".
  for (const auto& o : TRY(store.field_overrides(track_id))) {
    if (o.field.starts_with("f:")) {
      std::string value;
      for (const char c : o.value) value += c == '\0' ? std::string("; ") : std::string(1, c);
      s.tag_values.push_back({"You", o.field.substr(2), std::move(value)});
    } else {
      s.overrides.emplace_back(o.field, o.value);
    }
  }
  if (const auto& y = original ? original : date) s.year = std::string(base::cut_text(*y, 4, y->size()));
  s.text_tags = TRY(store.visible_text_tags(track_id));
  s.file_tags = TRY(store.mutant_tags(track_id));
  if (!disc_text) disc_text = meta::todo::file_field(s.file_tags, "discnumber");
  if (disc_text) {
    if (const auto n = meta::todo::leading_number(*disc_text)) s.disc = static_cast<std::int64_t>(*n);
  }
  return s;
}

}  // namespace tolvar::engine
