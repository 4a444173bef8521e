#include "ui/player/player_views.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/json_number.h"
#include "base/text.h"
#include "engine/library/oklab.h"

namespace tolvar::ui {

namespace {

// Text that isn't UTF-8 is written with U+FFFD in place of its bad bytes,
// so no view can fail on a tag.
void put_string(std::string& out, std::string_view s) {
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void put_key(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

template <typename T>
void put_int(std::string& out, T v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}

template <typename T>
void put_opt_int(std::string& out, const std::optional<T>& v) {
  if (v) put_int(out, *v);
  else out += "null";
}

void put_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v) put_string(out, *v);
  else out += "null";
}

void put_colour(std::string& out, const Colour& c) {
  out += '[';
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i) out += ',';
    base::append_json_f32(out, c[i]);
  }
  out += ']';
}

void put_now(std::string& out, const NowRecord& r) {
  out += '{';
  put_key(out, "id");
  put_opt_int(out, r.id);
  put_key(out, "title");
  put_string(out, r.title);
  put_key(out, "artist");
  put_string(out, r.artist);
  put_key(out, "playing");
  put_bool(out, r.playing);
  put_key(out, "album");
  put_opt_int(out, r.album);
  put_key(out, "gen");
  put_int(out, r.gen);
  put_key(out, "cover_key");
  put_opt_string(out, r.cover_key);
  put_key(out, "autoplay");
  put_bool(out, r.autoplay);
  put_key(out, "star");
  put_opt_int(out, r.star);
  put_key(out, "galaxy_gen");
  put_int(out, r.galaxy_gen);
  out += '}';
}

void put_timeline_row(std::string& out, const TimelineRow& row) {
  out += '{';
  put_key(out, "kind");
  put_int(out, static_cast<unsigned>(row.kind));
  put_key(out, "title");
  put_string(out, row.title);
  put_key(out, "sub");
  put_string(out, row.sub);
  put_key(out, "k");
  put_int(out, row.k);
  put_key(out, "idx");
  put_int(out, row.idx);
  put_key(out, "cover_key");
  put_opt_string(out, row.cover_key);
  out += '}';
}

void put_output_row(std::string& out, const OutputRow& row) {
  out += '{';
  put_key(out, "id");
  put_string(out, row.id);
  put_key(out, "name");
  put_string(out, row.name);
  put_key(out, "detail");
  put_string(out, row.detail);
  put_key(out, "current");
  put_bool(out, row.current);
  out += '}';
}

template <typename Range, typename Put>
void put_list(std::string& out, const Range& items, Put put) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    put(out, item);
  }
  out += ']';
}

// Writers build text; events want values of the same shape.
nlohmann::json value_of(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

}  // namespace

std::uint64_t cover_key(const std::optional<std::string>& folder, const std::optional<std::string>& file) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&](std::string_view bytes) {
    for (const unsigned char c : bytes) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
  };
  auto feed_text = [&](const std::optional<std::string>& text) {
    if (!text) return;
    if (base::is_valid_utf8(*text)) {
      feed(*text);
      return;
    }
    std::string clean;
    for (std::size_t i = 0; i < text->size();) base::append_char(clean, base::next_char(*text, i));
    feed(clean);
  };
  feed_text(folder);
  feed("|");
  feed_text(file);
  return hash;
}

std::string cover_key_text(std::uint64_t hash, std::uint64_t version) { return fmt::format("{:016x}-{}", hash, version); }

std::string now_text(const std::optional<NowRecord>& record) {
  if (!record) return "null";
  std::string out;
  put_now(out, *record);
  return out;
}

nlohmann::json now_value(const std::optional<NowRecord>& record) { return value_of(now_text(record)); }

std::string page_text(const PageView& view) {
  std::string out = "{";
  put_key(out, "now");
  if (view.now) put_now(out, *view.now);
  else out += "null";
  put_key(out, "sub");
  put_string(out, view.sub);
  put_key(out, "id");
  put_opt_int(out, view.id);
  put_key(out, "rating");
  put_int(out, view.rating);
  put_key(out, "volume");
  base::append_json_f32(out, view.volume);
  put_key(out, "repeat");
  put_int(out, view.repeat);
  put_key(out, "progress");
  base::append_json_f32(out, view.progress);
  put_key(out, "elapsed");
  put_string(out, view.elapsed);
  put_key(out, "total");
  put_string(out, view.total);
  out += '}';
  return out;
}

std::string timeline_row_text(const TimelineRow& row) {
  std::string out;
  put_timeline_row(out, row);
  return out;
}

std::string timeline_text(const TimelineView& view) {
  std::string out = "{";
  put_key(out, "gen");
  put_int(out, view.gen);
  put_key(out, "rows");
  put_list(out, view.rows, put_timeline_row);
  put_key(out, "queued");
  put_int(out, view.queued);
  out += '}';
  return out;
}

std::string eq_text(const EqView& view) {
  std::string out = "{";
  put_key(out, "on");
  put_bool(out, view.on);
  put_key(out, "gains");
  put_list(out, view.gains, [](std::string& o, float g) { base::append_json_f32(o, g); });
  put_key(out, "labels");
  put_list(out, view.labels, [](std::string& o, const std::string& s) { put_string(o, s); });
  put_key(out, "presets");
  put_list(out, view.presets, [](std::string& o, const std::string& s) { put_string(o, s); });
  put_key(out, "preset");
  put_int(out, view.preset);
  put_key(out, "preamp");
  base::append_json_f32(out, view.preamp);
  put_key(out, "norm_available");
  put_bool(out, view.norm_available);
  put_key(out, "norm_mode");
  put_int(out, view.norm_mode);
  put_key(out, "norm_last");
  put_int(out, view.norm_last);
  put_key(out, "norm_note");
  put_string(out, view.norm_note);
  out += '}';
  return out;
}

std::string output_row_text(const OutputRow& row) {
  std::string out;
  put_output_row(out, row);
  return out;
}

std::string output_text(const OutputView& view) {
  std::string out = "{";
  put_key(out, "rows");
  put_list(out, view.rows, put_output_row);
  put_key(out, "note");
  put_string(out, view.note);
  put_key(out, "loading");
  put_bool(out, view.loading);
  out += '}';
  return out;
}

nlohmann::json output_value(const OutputView& view) { return value_of(output_text(view)); }

std::string colours_text(const ColoursView& view) {
  std::string out = "{";
  put_key(out, "key");
  put_opt_string(out, view.key);
  put_key(out, "colours");
  put_list(out, view.colours, put_colour);
  put_key(out, "background");
  put_colour(out, view.background);
  put_key(out, "cover");
  put_bool(out, view.cover);
  out += '}';
  return out;
}

std::string volume_text(float volume) { return base::json_f32_text(volume); }

std::string song_sub_line(const SongList& list, std::uint64_t index) {
  std::string_view artist;
  if (list.artists && index < list.artists->size()) artist = (*list.artists)[index];
  std::string_view rest;
  if (index < list.display_paths.size()) rest = list.display_paths[index];
  if (!artist.empty() && rest.size() > artist.size() && rest.starts_with(artist) && rest[artist.size()] == '/') {
    rest.remove_prefix(artist.size() + 1);
  }
  if (artist.empty()) return std::string(rest);
  if (rest.empty()) return std::string(artist);
  return fmt::format("{} \u00b7 {}", artist, rest);
}

void append_timeline_rows(std::vector<TimelineRow>& rows, const SongList& list,
                          const std::vector<std::uint64_t>& indices, TimelineKind kind, std::int32_t first_k) {
  std::int32_t k = first_k;
  for (const std::uint64_t index : indices) {
    TimelineRow row;
    row.kind = kind;
    row.title = index < list.titles.size() ? list.titles[index] : std::string();
    row.sub = song_sub_line(list, index);
    row.k = kind == TimelineKind::Queued ? k++ : -1;
    row.idx = static_cast<std::int64_t>(index);
    rows.push_back(std::move(row));
  }
}

ColoursView builtin_colours(std::optional<std::string> key) {
  ColoursView view;
  view.key = std::move(key);
  const Colour violet{0.54f, 0.43f, 0.98f};
  const Colour blue{0.16f, 0.58f, 0.95f};
  const Colour pink{0.85f, 0.32f, 0.62f};
  view.colours = {violet, blue, pink, violet, blue};
  view.background = {0, 0, 0};
  view.cover = false;
  return view;
}

Colour palette_background(const engine::library::Palette& palette) {
  float L = 0.15f;
  float a = 0;
  float b = 0;
  if (palette.dark) {
    L = palette.dark->L;
    a = palette.dark->a;
    b = palette.dark->b;
  } else if (!palette.swatches.empty()) {
    float w = 0;
    float sl = 0;
    float sa = 0;
    float sb = 0;
    for (const auto& s : palette.swatches) {
      w += s.share;
      sl += s.share * s.L;
      sa += s.share * s.a;
      sb += s.share * s.b;
    }
    const float d = std::max(w, 0.000001f);
    L = sl / d;
    a = sa / d;
    b = sb / d;
  }
  const float c = engine::library::chroma(a, b);
  if (c > 0.00001f) {
    const float f = std::min(c, 0.035f) / c;
    a *= f;
    b *= f;
  } else {
    a = 0;
    b = 0;
  }
  L = std::min(std::max(L, 0.1f), 0.2f);
  const auto rgb = engine::library::oklab_to_linear_srgb(L, a, b);
  return {rgb.r, rgb.g, rgb.b};
}

std::string two_part_label(std::uint8_t style, const std::string& main, const std::optional<std::string>& second) {
  const bool present = second && !second->empty() && *second != main;
  if (!present || style == 0) return main;
  if (style == 1) return *second;
  return fmt::format("{} \u00b7 {}", main, *second);
}

bool is_missing_file_error(std::string_view error) {
  std::string lower(error);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower.find("cannot find the") != std::string::npos || lower.find("no such file") != std::string::npos;
}

}  // namespace tolvar::ui
