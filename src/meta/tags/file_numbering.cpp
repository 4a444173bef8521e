#include "meta/tags/file_numbering.h"

#include "core/store/store.h"
#include "meta/tags/file_tags.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::tags {

FileNumbering file_numbering_tags(core::store::Store& store, std::int64_t track_id, double duration_s) {
  FileNumbering out;
  if (duration_s > 0) out.length = duration_s;
  auto tags = store.mutant_tags(track_id);
  if (!tags) return out;
  auto field = [&](std::string_view name) { return todo::file_field(*tags, name); };
  auto positive = [](std::optional<std::int64_t> n) { return n && *n > 0 ? n : std::nullopt; };
  const auto track = field("tracknumber");
  const auto disc = field("discnumber");
  auto [track_no, track_total] = number_and_total(track ? std::optional<std::string_view>(*track) : std::nullopt);
  auto [disc_no, disc_total] = number_and_total(disc ? std::optional<std::string_view>(*disc) : std::nullopt);
  if (auto t = field("tracktotal")) track_total = number_and_total(std::string_view(*t)).first;
  if (auto t = field("disctotal")) disc_total = number_and_total(std::string_view(*t)).first;
  out.track_no = positive(track_no);
  out.disc_no = positive(disc_no);
  out.track_total = positive(track_total);
  out.disc_total = positive(disc_total);
  out.title = field("title");
  out.album = field("album");
  out.artist = field("artist");
  out.album_artist = field("albumartist");
  return out;
}

}  // namespace tolvar::meta::tags
