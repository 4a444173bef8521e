#include "ui/player/player_views.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/library/oklab.h"

namespace tolvar::ui {
namespace {

TEST(CoverKey, HashesFolderBarFileAndWritesSixteenDigitsAndVersion) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> file;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0xaf63f14c8602103bULL},  // FNV-1a of "|"
      {std::string(), std::string(), 0xaf63f14c8602103bULL},
      {std::string(), std::nullopt, 0xaf63f14c8602103bULL},
      {std::string("/m/A"), std::string("/m/A/1.flac"), 0x89040211276e9539ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(cover_key(c.folder, c.file), c.hash);
  EXPECT_EQ(cover_key_text(0xaf63f14c8602103bULL, 7), "af63f14c8602103b-7");
  EXPECT_EQ(cover_key_text(0x1a, 0), "000000000000001a-0");
  // A bad byte counts as U+FFFD, so it hashes like the character itself.
  EXPECT_EQ(cover_key(std::string("a\xff"), std::nullopt), cover_key(std::string("a\xef\xbf\xbd"), std::nullopt));
}

TEST(PlayerViews, NowRecordKeepsKeyOrderAndWritesNulls) {
  EXPECT_EQ(now_text(std::nullopt), "null");
  NowRecord r;
  r.title = "Song \"one\"";
  r.artist = "Ana";
  EXPECT_EQ(now_text(r),
            R"({"id":null,"title":"Song \"one\"","artist":"Ana","playing":false,"album":null,"gen":0,)"
            R"("cover_key":null,"autoplay":false,"star":null,"galaxy_gen":0})");
  r.id = -3;
  r.playing = true;
  r.album = 4;
  r.gen = 9;
  r.cover_key = "00000000000000ff-2";
  r.autoplay = true;
  r.star = 12;
  r.galaxy_gen = 18446744073709551615ULL;
  const auto text = now_text(r);
  EXPECT_EQ(text,
            R"({"id":-3,"title":"Song \"one\"","artist":"Ana","playing":true,"album":4,"gen":9,)"
            R"("cover_key":"00000000000000ff-2","autoplay":true,"star":12,"galaxy_gen":18446744073709551615})");
  EXPECT_EQ(now_value(r).dump(), nlohmann::json::parse(text).dump());
  EXPECT_TRUE(now_value(std::nullopt).is_null());
}

TEST(PlayerViews, FloatsAreShortestAndNonFiniteIsNull) {
  PageView page;
  page.volume = 0.1f;
  page.progress = std::numeric_limits<float>::quiet_NaN();
  page.repeat = 2;
  page.rating = 7;
  page.id = 5;
  page.sub = "A \u00b7 B";
  page.elapsed = "1:05";
  page.total = "3:00";
  EXPECT_EQ(page_text(page),
            R"({"now":null,"sub":"A · B","id":5,"rating":7,"volume":0.1,"repeat":2,"progress":null,)"
            R"("elapsed":"1:05","total":"3:00"})");
  EXPECT_EQ(volume_text(0.8f), "0.8");
  EXPECT_EQ(volume_text(std::numeric_limits<float>::infinity()), "null");
}

TEST(PlayerViews, TimelineEqOutputAndColoursSpelledOut) {
  TimelineView t;
  t.gen = 3;
  t.rows.push_back(TimelineRow{TimelineKind::Heading, "Up next", "", -1, -1, std::nullopt});
  t.rows.push_back(TimelineRow{TimelineKind::Queued, "S", "a \u00b7 b", 0, 41, std::string("k-1")});
  t.queued = 1;
  EXPECT_EQ(timeline_text(t),
            R"({"gen":3,"rows":[{"kind":0,"title":"Up next","sub":"","k":-1,"idx":-1,"cover_key":null},)"
            R"({"kind":3,"title":"S","sub":"a · b","k":0,"idx":41,"cover_key":"k-1"}],"queued":1})");

  EqView eq;
  eq.on = true;
  eq.gains = {1.5f, 0, 0, 0, 0, 0, 0, 0, 0, -0.3f};
  eq.labels = {"31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};
  eq.presets = {"Flat", "Rock"};
  eq.preset = -1;
  eq.preamp = -2.5f;
  eq.norm_available = true;
  eq.norm_mode = 2;
  eq.norm_last = 2;
  eq.norm_note = "Album loudness";
  EXPECT_EQ(eq_text(eq),
            R"({"on":true,"gains":[1.5,0,0,0,0,0,0,0,0,-0.3],)"
            R"("labels":["31","62","125","250","500","1k","2k","4k","8k","16k"],"presets":["Flat","Rock"],)"
            R"("preset":-1,"preamp":-2.5,"norm_available":true,"norm_mode":2,"norm_last":2,"norm_note":"Album loudness"})");

  OutputView out;
  out.rows.push_back(OutputRow{"", "System default", "Speakers", true});
  out.rows.push_back(OutputRow{"hw:1", "USB", "", false});
  out.loading = true;
  const auto text = output_text(out);
  EXPECT_EQ(text,
            R"({"rows":[{"id":"","name":"System default","detail":"Speakers","current":true},)"
            R"({"id":"hw:1","name":"USB","detail":"","current":false}],"note":"","loading":true})");
  EXPECT_EQ(output_value(out).dump(), nlohmann::json::parse(text).dump());

  EXPECT_EQ(colours_text(builtin_colours(std::nullopt)),
            R"({"key":null,"colours":[[0.54,0.43,0.98],[0.16,0.58,0.95],[0.85,0.32,0.62],)"
            R"([0.54,0.43,0.98],[0.16,0.58,0.95]],"background":[0,0,0],"cover":false})");
}

TEST(PlayerViews, TextThatIsNotUtf8IsWrittenWithReplacement) {
  NowRecord r;
  r.title = "a\xff";
  EXPECT_NE(now_text(r).find("a\xef\xbf\xbd"), std::string::npos);
}

TEST(PlayerViews, SubLineAndTimelineRows) {
  SongList list;
  list.titles = {"One", "Two", "Three", "Four"};
  list.display_paths = {"Ana/Blue", "Ana/Blue", "Bo/Red", ""};
  list.artists = std::vector<std::string>{"Ana", "Cy", ""};
  struct Case {
    std::uint64_t index;
    std::string sub;
  };
  const Case cases[] = {
      {0, "Ana \u00b7 Blue"},    // the artist's prefix is dropped
      {1, "Cy \u00b7 Ana/Blue"},  // another artist keeps the path whole
      {2, "Bo/Red"},              // empty artist: the whole path
      {3, ""},                    // past the artist column, empty path
      {9, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(song_sub_line(list, c.index), c.sub) << c.index;
  list.display_paths[3] = "Dee/";
  (*list.artists).push_back("Dee");
  EXPECT_EQ(song_sub_line(list, 3), "Dee");  // the artist alone when nothing is left

  std::vector<TimelineRow> rows;
  append_timeline_rows(rows, list, {2, 0}, TimelineKind::Queued, 3);
  append_timeline_rows(rows, list, {1}, TimelineKind::Played);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].k, 3);
  EXPECT_EQ(rows[1].k, 4);
  EXPECT_EQ(rows[1].title, "One");
  EXPECT_EQ(rows[1].idx, 0);
  EXPECT_EQ(rows[2].k, -1);
  EXPECT_EQ(rows[2].kind, TimelineKind::Played);
  EXPECT_FALSE(rows[2].cover_key.has_value());
}

engine::library::Oklab lab_of(const Colour& c) { return engine::library::linear_srgb_to_oklab(c[0], c[1], c[2]); }

TEST(PaletteBackground, DarkLowChromaGround) {
  using engine::library::Palette;
  using engine::library::Swatch;
  // Two swatches averaging to lightness 0.5 and chroma 0.2 along +a.
  Palette averaged;
  averaged.swatches = {Swatch{0.4f, 0.2f, 0, 0.5f}, Swatch{0.6f, 0.2f, 0, 0.5f}};
  const auto a = lab_of(palette_background(averaged));
  EXPECT_NEAR(a.L, 0.2f, 1e-3);
  EXPECT_NEAR(a.a, 0.035f, 1e-3);
  EXPECT_NEAR(a.b, 0.0f, 1e-3);

  const auto empty = lab_of(palette_background(Palette{}));
  EXPECT_NEAR(empty.L, 0.15f, 1e-3);
  EXPECT_NEAR(engine::library::chroma(empty.a, empty.b), 0.0f, 1e-3);

  Palette weightless;
  weightless.swatches = {Swatch{0.8f, 0.1f, 0.1f, 0}};
  EXPECT_NEAR(lab_of(palette_background(weightless)).L, 0.1f, 1e-3);

  // The marked background swatch wins over the mean.
  Palette marked = averaged;
  marked.dark = Swatch{0.12f, 0, -0.01f, 0.1f};
  const auto m = lab_of(palette_background(marked));
  EXPECT_NEAR(m.L, 0.12f, 1e-3);
  EXPECT_NEAR(m.b, -0.01f, 1e-3);
}

TEST(PlayerViews, MissingFileErrors) {
  const std::pair<std::string_view, bool> cases[] = {
      {"open /x.flac: No such file or directory", true},
      {"The system CANNOT FIND THE file specified.", true},
      {"open /x.flac: Permission denied", false},
      {"", false},
  };
  for (const auto& [text, missing] : cases) EXPECT_EQ(is_missing_file_error(text), missing) << text;
}

}  // namespace
}  // namespace tolvar::ui
