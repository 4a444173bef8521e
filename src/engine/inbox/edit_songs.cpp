#include "engine/inbox/edit_songs.h"

#include <algorithm>

#include "core/folders/folder_state.h"
#include "core/store/featured_artists.h"
#include "core/store/store.h"
#include "core/store/title_from_name.h"
#include "engine/job_queue.h"
#include "meta/todo/match_text.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine::inbox {

namespace {

// The few genres shown beside a song in the tree.
constexpr std::size_t kRowTagNames = 3;

std::optional<std::uint64_t> number_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return meta::todo::leading_number(*text);
}

}  // namespace

base::Result<std::vector<tags::SongRow>> open_songs_for_editing(const std::filesystem::path& db,
                                                                std::span<const std::int64_t> track_ids) {
  auto store = TRY(core::store::open_store_at(db));
  std::vector<tags::SongRow> rows;
  for (const auto id : track_ids) {
    auto path = TRY(store.db().query_optional<std::string>("SELECT path FROM tracks WHERE id = ?1", id));
    if (!path) continue;
    tags::SongRow row;
    row.id = id;
    row.path = std::move(*path);
    const auto identity = TRY(store.track(id));
    const auto file_tags = TRY(store.mutant_tags(id));
    std::optional<std::string> disc_text;
    for (const auto& f : TRY(store.track_fields(id))) {
      if (f.field == "discnumber" && !disc_text) disc_text = f.value;
    }
    if (!disc_text) disc_text = meta::todo::file_field(file_tags, "discnumber");
    row.disc = number_of(disc_text);
    if (identity) {
      row.title = identity->title;
      if (identity->track_no && *identity->track_no >= 0) row.track = static_cast<std::uint64_t>(*identity->track_no);
      auto credit = core::analysis::split_credits(identity->artist);
      row.artist = identity->artist;
      if (auto fuller = core::store::feat_suggestion(credit, identity->title)) {
        row.artist = fuller->value;
        credit = core::analysis::split_credits(row.artist);
      }
      std::vector<std::string> featured;
      for (const auto& p : credit) {
        if (p.featured) featured.push_back(p.name);
      }
      if (!featured.empty()) {
        row.feat_note = "feat. ";
        for (std::size_t i = 0; i < featured.size(); ++i) row.feat_note += (i ? ", " : "") + featured[i];
      }
      row.album = identity->album.value_or("");
      row.album_artist = identity->album_artist.value_or("");
    } else {
      row.title = core::store::title_from_filename(row.path).value_or("");
      row.artist = meta::todo::file_field(file_tags, "artist").value_or("");
      row.album = meta::todo::file_field(file_tags, "album").value_or("");
      row.album_artist = meta::todo::file_field(file_tags, "albumartist").value_or("");
      row.track = number_of(meta::todo::file_field(file_tags, "tracknumber"));
    }
    row.album_key = TRY(store.album_key(id)).value_or("");
    for (const auto& t : TRY(store.visible_text_tags(id))) {
      if (row.tag_names.size() == kRowTagNames) break;
      if (t.kind != "genre" && t.kind != "style") continue;
      if (std::find(row.tag_names.begin(), row.tag_names.end(), t.name) == row.tag_names.end()) {
        row.tag_names.push_back(t.name);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool submit_tag_edit(const tags::TagEdit& edit) {
  if (!store_is_open()) return false;
  const bool write = edit.write_files && meta::todo::effective_todo_settings().write_files != 0 &&
                     core::folders::write_into_files();
  send_job(Job::Edit{edit, write});
  return true;
}

}  // namespace tolvar::engine::inbox
