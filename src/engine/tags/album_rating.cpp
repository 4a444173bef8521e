#include "engine/tags/album_rating.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/store/store.h"
#include "engine/library/covers.h"

namespace tolvar::engine::tags {

namespace {

// A connection for one request, with the screens' 20 s busy timeout.
base::Result<core::store::Store> request_store() {
  auto path = library::open_request_store();
  if (!path) return base::fail("the library store isn't open");
  return core::store::open_store_at(*path);
}

std::string rating_note(const core::store::AlbumRating& r) {
  std::string note = "no tracks rated yet";
  if (r.rated > 0 && r.mean) {
    note = fmt::format("auto: {:.1f} from {} {}", *r.mean / 2.0, r.rated, r.rated == 1 ? "track" : "tracks");
  }
  return r.own ? fmt::format("yours \u00B7 {}", note) : note;
}

}  // namespace

AlbumRatingView album_rating_view(std::string_view album_key) {
  if (album_key.empty()) return {};
  auto store = request_store();
  if (!store) return {};
  auto rating = store->album_rating(album_key);
  if (!rating) return {};
  AlbumRatingView view;
  view.key = std::string(album_key);
  view.manual = rating->own.has_value();
  if (rating->own) {
    view.half = std::min<std::uint8_t>(*rating->own, 10);
  } else if (rating->rated > 0 && rating->mean && std::isfinite(*rating->mean)) {
    view.half = static_cast<std::uint8_t>(std::clamp(std::lround(*rating->mean), 1L, 10L));
  }
  view.note = rating_note(*rating);
  return view;
}

AlbumRatingView album_rating_of_track(std::optional<std::int64_t> track_id) {
  if (!track_id) return {};
  std::optional<std::string> key;
  {
    // The key's connection is closed before the rating opens its own.
    auto store = request_store();
    if (!store) return {};
    auto found = store->album_key(*track_id);
    if (!found || !*found) return {};
    key = std::move(**found);
  }
  return album_rating_view(*key);
}

base::Result<void> set_album_rating_request(std::string_view album_key, std::int64_t half) {
  if (album_key.empty()) return base::fail("no album");
  auto store = TRY(request_store());
  return store.set_album_rating(album_key, static_cast<std::uint8_t>(std::clamp<std::int64_t>(half, 0, 10)));
}

}  // namespace tolvar::engine::tags
