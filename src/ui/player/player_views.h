#pragma once
// What the player screen, the player bar and the mini player get to see, as
// JSON: the records behind each reply and event payload, and one writer per
// record. Keys are written in a fixed order, absent values as null, 32-bit
// floats as their shortest text (null when not finite). Replies are written
// straight into text; event payloads are built as JSON values.
//
// Also the small helpers the views share: the cover key of an album, the
// sub line of a song, the built-in colours and the background of a cover's
// palette, and the test that tells a missing file from an unreadable one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/library/palette.h"
#include "ui/player/song_list.h"

namespace tolvar::ui {

// ---- cover keys

// FNV-1a of folder "|" file; text that isn't UTF-8 is read with U+FFFD for
// its bad bytes, and an absent text counts as empty.
std::uint64_t cover_key(const std::optional<std::string>& folder, const std::optional<std::string>& file);
// "<16 lower-case hex digits>-<version>".
std::string cover_key_text(std::uint64_t hash, std::uint64_t version);

// ---- records

struct NowRecord {
  std::optional<std::int64_t> id;
  std::string title;
  std::string artist;
  bool playing = false;
  std::optional<std::uint64_t> album;
  std::uint64_t gen = 0;
  std::optional<std::string> cover_key;
  bool autoplay = false;
  std::optional<std::uint64_t> star;
  std::uint64_t galaxy_gen = 0;
  friend bool operator==(const NowRecord&, const NowRecord&) = default;
};

struct PageView {
  std::optional<NowRecord> now;
  std::string sub;
  std::optional<std::int64_t> id;
  std::int32_t rating = 0;
  float volume = 0;
  std::int32_t repeat = 0;
  float progress = 0;
  std::string elapsed;
  std::string total;
};

enum class TimelineKind : std::uint8_t { Heading = 0, Played = 1, Playing = 2, Queued = 3, Suggestion = 4 };

struct TimelineRow {
  TimelineKind kind = TimelineKind::Heading;
  std::string title;
  std::string sub;
  std::int32_t k = -1;
  std::int64_t idx = -1;
  std::optional<std::string> cover_key;
};

struct TimelineView {
  std::uint64_t gen = 0;
  std::vector<TimelineRow> rows;
  std::uint64_t queued = 0;
};

struct EqView {
  bool on = false;
  std::array<float, 10> gains{};
  std::array<std::string, 10> labels{};
  std::vector<std::string> presets;
  std::int32_t preset = -1;
  float preamp = 0;
  bool norm_available = false;
  std::int32_t norm_mode = 0;
  std::int32_t norm_last = 1;
  std::string norm_note;
};

struct OutputRow {
  std::string id;
  std::string name;
  std::string detail;
  bool current = false;
};

struct OutputView {
  std::vector<OutputRow> rows;
  std::string note;
  bool loading = false;
};

using Colour = std::array<float, 3>;

struct ColoursView {
  std::optional<std::string> key;
  std::array<Colour, 5> colours{};
  Colour background{};
  bool cover = false;
};

// ---- writers

// "null" for no record.
std::string now_text(const std::optional<NowRecord>& record);
nlohmann::json now_value(const std::optional<NowRecord>& record);
std::string page_text(const PageView& view);
std::string timeline_row_text(const TimelineRow& row);
std::string timeline_text(const TimelineView& view);
std::string eq_text(const EqView& view);
std::string output_row_text(const OutputRow& row);
std::string output_text(const OutputView& view);
nlohmann::json output_value(const OutputView& view);
std::string colours_text(const ColoursView& view);
// A bare number, or null.
std::string volume_text(float volume);

// ---- shared helpers

// Artist, " · " and the display path without its leading "artist/"; either
// part alone when the other is empty.
std::string song_sub_line(const SongList& list, std::uint64_t index);

// Appends one row per index (all below the title column's length): titles,
// sub lines, no cover key. Queued rows count `k` up from `first_k`; the
// other kinds carry -1.
void append_timeline_rows(std::vector<TimelineRow>& rows, const SongList& list,
                          const std::vector<std::uint64_t>& indices, TimelineKind kind, std::int32_t first_k = 0);

// The colours shown while no cover gives any.
ColoursView builtin_colours(std::optional<std::string> key);

// The dark, low-chroma ground a cover's palette is shown on; red, green,
// blue in 0 … 1 (linear light, like the palette's own colours).
Colour palette_background(const engine::library::Palette& palette);

// Style 0 the main text, 1 the second when there is one, 2 (and above)
// both as "main · second". A second text that is empty or the same as the
// main one counts as none.
std::string two_part_label(std::uint8_t style, const std::string& main, const std::optional<std::string>& second);

// Whether a playback error names a file that isn't there (rather than one
// that can't be read).
bool is_missing_file_error(std::string_view error);

}  // namespace tolvar::ui
