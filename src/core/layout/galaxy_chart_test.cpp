// The galaxy chart through a real library: gathering, charting anew, using
// the saved chart again, restamping and placing new songs.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "base/clock.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/layout/chart_key.h"
#include "core/layout/galaxy_chart.h"
#include "core/layout/galaxy_inputs.h"
#include "core/layout/galaxy_place.h"
#include "core/layout/galaxy_test_support.h"
#include "core/store/store.h"

namespace tolvar::core::layout {
namespace {

using test_data::Reports;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A clock a second further on at every reading, so that no progress report
// is held back.
class TickingClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks_.fetch_add(1)));
  }

 private:
  mutable std::atomic<std::int64_t> ticks_{1};
};

class GalaxyChartTest : public test_data::GalaxyTest {
 protected:
  ~GalaxyChartTest() override { folders::detail::reset_folder_state_for_tests(); }

  GalaxyInputs gather() {
    Progress quiet{ProgressFn{}};
    auto r = galaxy_gather(store(), quiet);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? std::move(*r) : GalaxyInputs{};
  }
  GalaxyStart start(Reports* reports = nullptr) {
    auto r = galaxy_start(store(), reports ? reports->fn() : ProgressFn{}, {});
    EXPECT_TRUE(r) << r.error().chain();
    return r ? std::move(*r) : GalaxyStart{};
  }
  std::filesystem::path edge_file() const { return dir() / "library.db.galaxy-edges"; }
};

TEST_F(GalaxyChartTest, GatheringSplitsStarsFromListedSongsAndGuessesMissingTexts) {
  const auto stars = add_songs(6);
  const auto silent = add_song("/music/x/y/silent.flac", std::nullopt);
  const auto broken = add_song("/music/x/y/nan.flac", std::vector<float>{1, kNaN, 0, 0, 0, 0, 0, 0});
  const auto nan_text = add_song("/music/x/y/nantext.flac", std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8},
                                 std::vector<float>{kNaN, 0, 0, 0});
  add_track("/music/x/y/gone.flac", "missing");

  GalaxyInputs in = gather();
  std::vector<std::int64_t> want = stars;
  want.push_back(nan_text);
  EXPECT_EQ(in.tracks, want);
  EXPECT_EQ(in.left_out, (std::vector<std::int64_t>{silent, broken}));
  ASSERT_EQ(in.text_guessed.size(), 7u);
  // Every other song of add_songs has a text vector; the NaN one counts as
  // none and is guessed.
  EXPECT_EQ(in.text_guessed, (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 1, 1}));
  for (const auto& t : in.text) {
    EXPECT_EQ(t.size(), 4u);
    for (float x : t) EXPECT_TRUE(std::isfinite(x));
  }
  EXPECT_TRUE(logged("perf: galaxy gather: impute "));
  // The tiled search on the workers guesses what the one-song rule does.
  std::vector<std::optional<std::vector<float>>> stored(in.tracks.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (in.text_guessed[i] == 0) stored[i] = in.text[i];
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (in.text_guessed[i] == 1) {
      EXPECT_EQ(in.text[i], guess_text_vector(in.audio[i], in.audio, stored, i, 4)) << i;
    }
  }

  // Songs in the Inbox are only listed, and with no star nothing more is read.
  folders::set_managed_roots({"/music"});
  in = gather();
  EXPECT_TRUE(in.tracks.empty());
  EXPECT_EQ(in.left_out.size(), 9u);
}

TEST_F(GalaxyChartTest, WithoutAnyTextVectorEveryGuessIsAZeroVectorOf384) {
  add_song("/m/a/b/1.flac", std::vector<float>{1, 0});
  add_song("/m/a/b/2.flac", std::vector<float>{0, 1});
  const GalaxyInputs in = gather();
  ASSERT_EQ(in.text.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(in.text[i], std::vector<float>(384, 0.0f));
    EXPECT_EQ(in.text_guessed[i], 1);
  }
}

TEST_F(GalaxyChartTest, SoundVectorsOfMixedLengthsAreComparedOverTheirCommonPart) {
  add_song("/m/a/b/1.flac", std::vector<float>{1, 0, 5}, std::vector<float>{3, 4});
  const auto odd = add_song("/m/a/b/2.flac", std::vector<float>{1, 0});
  const GalaxyInputs in = gather();
  ASSERT_EQ(in.tracks.size(), 2u);
  EXPECT_EQ(in.tracks[1], odd);
  EXPECT_EQ(in.text[1], (std::vector<float>{3, 4}));
  EXPECT_EQ(in.text_guessed[1], 1);
}

TEST(GuessTextVector, NearestBySoundFirstTiesToTheLowerStar) {
  using Text = std::optional<std::vector<float>>;
  struct Case {
    const char* what;
    std::vector<std::vector<float>> audio;
    std::vector<Text> text;
    std::vector<float> want;  // the guess for star 0
  };
  const Case cases[] = {
      {"one neighbour: exactly its vector", {{1, 0}, {0, 1}}, {std::nullopt, std::vector<float>{2, 3}}, {2, 3}},
      {"no neighbour: zeros", {{1, 0}, {0, 1}}, {std::nullopt, std::nullopt}, {0, 0}},
      {"a zero vector is similar by 0, not NaN", {{0, 0}, {1, 0}}, {std::nullopt, std::vector<float>{1, 1}}, {1, 1}},
      {"longer and shorter texts add over the dimension", {{1, 0}, {1, 0}, {1, 0}},
       {std::nullopt, std::vector<float>{1, 1, 9}, std::vector<float>{1}}, {2, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess_text_vector(c.audio[0], c.audio, c.text, 0, 2), c.want) << c.what;
  }
  // Nine equally similar stars: the seven lowest count.
  std::vector<std::vector<float>> audio(10, std::vector<float>{1, 0});
  std::vector<Text> text(10);
  for (int j = 1; j < 10; ++j) text[j] = std::vector<float>{static_cast<float>(1 << j)};
  const auto g = guess_text_vector(audio[0], audio, text, 0, 1);
  EXPECT_EQ(g, std::vector<float>{2 + 4 + 8 + 16 + 32 + 64 + 128});
  // A song not yet a star takes the unguessed stars only.
  const std::vector<std::vector<float>> texts = {{1}, {10}, {100}};
  const std::vector<std::uint8_t> guessed = {0, 1, 0};
  EXPECT_EQ(guess_text_vector_for_new(std::vector<float>{1, 0}, std::span(audio).first(3), guessed, texts, 1),
            std::vector<float>{101});
}

TEST_F(GalaxyChartTest, AnEmptyGalaxyListsItsSongsAndSavesNothing) {
  const auto a = add_song("/m/Band/Record/01 First.flac", std::nullopt);
  const auto b = add_song("/m/Band/Record/02 Second.flac", std::nullopt);
  Reports reports;
  GalaxyStart s = start(&reports);
  ASSERT_TRUE(s.chart);
  EXPECT_EQ(s.placed, 0u);
  EXPECT_EQ(s.view.ids, (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(s.view.audio_pos, (std::vector<Pos3>(2, Pos3{0, 0, 0})));
  EXPECT_EQ(s.view.texts[0].title, "First");
  EXPECT_EQ(s.view.texts[1].artist_album, "Band/Record");
  EXPECT_EQ(s.view.weight, (std::vector<float>{1, 1}));
  EXPECT_EQ(count("SELECT count(*) FROM coords"), 0);
  EXPECT_FALSE(std::filesystem::exists(edge_file()));
  EXPECT_TRUE(reports.has("Charted"));
  EXPECT_FALSE(logged("galaxy chart waited"));
}

TEST_F(GalaxyChartTest, ASavedChartIsUsedAgainOnlyWhileNothingItWasBuiltFromChanged) {
  struct Case {
    const char* what;
    std::function<void(const std::vector<std::int64_t>&)> change;
    bool reused;
    bool from_edge_file;  // when reused
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const auto&) {}, true, true},
      {"edge file deleted",
       [this](const auto&) { std::filesystem::remove(edge_file()); }, true, false},
      {"edge file points past the stars",
       [this](const auto&) {
         std::string bytes = test_support::read_file(edge_file());
         bytes[8 + 4 + 16 + 4 + 4] = 0x7F;  // the first sound pair's "to"
         test_support::write_file(edge_file(), bytes);
       },
       true, false},
      {"one text row missing",
       [this](const auto& ids) {
         ASSERT_TRUE(store().db().execute("DELETE FROM coords WHERE space = 'text' AND track_id = ?1", ids[3]));
       },
       false, false},
      {"a stamp of just stamp:",
       [this](const auto&) {
         ASSERT_TRUE(store().db().execute("UPDATE coords SET space = 'stamp:' WHERE space LIKE 'stamp:%'"));
       },
       false, false},
      {"one sound vector changed",
       [this](const auto& ids) { put_audio(ids[2], std::vector<float>(8, 0.25f)); }, false, false},
      {"one coordinate moved",
       [this](const auto& ids) {
         ASSERT_TRUE(store().db().execute("UPDATE coords SET x = x + 1 WHERE space = 'audio' AND track_id = ?1",
                                            ids[0]));
       },
       false, false},
  };
  TickingClock ticking;  // no report held back
  base::ScopedClock use(ticking);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store().db().execute_batch("DELETE FROM tracks; DELETE FROM coords;"));
    std::filesystem::remove(edge_file());
    const auto ids = add_songs(12);
    add_song("/m/x/y/listed.flac", std::nullopt);

    const GalaxyStart first = start();
    ASSERT_TRUE(first.chart);
    EXPECT_EQ(first.placed, 12u);
    EXPECT_EQ(count("SELECT count(*) FROM coords WHERE space IN ('audio', 'text')"), 24);
    ASSERT_TRUE(std::filesystem::exists(edge_file()));
    const std::string stamp = text("SELECT space FROM coords WHERE space LIKE 'stamp:%'");

    c.change(ids);
    base::detail::reset_log_path_for_test();
    std::filesystem::remove(dir() / "tolvar.log");
    base::set_log_path(dir().path());
    Reports reports;
    const GalaxyStart again = start(&reports);
    EXPECT_EQ(again.chart == nullptr, c.reused);
    EXPECT_EQ(again.view.ids, first.view.ids);
    EXPECT_EQ(again.placed, 12u);
    if (!c.reused) {
      EXPECT_TRUE(reports.has_prefix("Placing "));
      continue;
    }
    EXPECT_FALSE(reports.has_prefix("Placing "));  // no layout ran
    EXPECT_TRUE(reports.has("Linking neighbours by sound"));
    EXPECT_TRUE(reports.has("Charted"));
    EXPECT_EQ(again.view.audio_pos, first.view.audio_pos);
    EXPECT_EQ(again.view.text_pos, first.view.text_pos);
    EXPECT_EQ(again.view.texts, first.view.texts);
    EXPECT_EQ(again.view.guessed, first.view.guessed);
    EXPECT_EQ(again.view.audio_edges, first.view.audio_edges);
    EXPECT_EQ(again.view.text_edges, first.view.text_edges);
    EXPECT_EQ(logged("perf: galaxy reuse: edges from the edge file"), c.from_edge_file);
    EXPECT_EQ(logged("perf: galaxy reuse: knn graphs (waited for)"), !c.from_edge_file);
    EXPECT_EQ(text("SELECT space FROM coords WHERE space LIKE 'stamp:%'"), stamp);
    // A rebuilt edge file is whole again.
    EXPECT_TRUE(read_edge_file(edge_file(), stamp.substr(6)));
  }
}

TEST_F(GalaxyChartTest, NamingReportsEveryThirtySecondSongWithGroupedCounts) {
  add_songs(65);
  TickingClock ticking;
  base::ScopedClock use(ticking);
  Reports reports;
  start(&reports);
  for (const char* t : {"Naming 0 of 65 songs", "Naming 32 of 65 songs", "Naming 64 of 65 songs"}) {
    EXPECT_TRUE(reports.has(t)) << t;
  }
  EXPECT_FALSE(reports.has("Naming 1 of 65 songs"));
  float last = 0;
  for (const auto& [t, f] : reports.seen) {
    EXPECT_GE(f, last) << t;
    last = f;
  }
  EXPECT_EQ(reports.seen.back(), (std::pair<std::string, float>{"Charted", 1.0f}));
}

TEST_F(GalaxyChartTest, AnInMemoryLibraryChartsAndReusesWithoutAnEdgeFile) {
  auto memory = store::Store::open(":memory:");
  ASSERT_TRUE(memory) << memory.error().chain();
  const auto audio = test_data::clustered_vectors(10, 8, 2, 3);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    ASSERT_TRUE(memory->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'embedded')",
                                     "/m/a/b/" + std::to_string(i) + ".flac"));
    const auto bytes = test_data::blob_of(audio[i]);
    ASSERT_TRUE(memory->db().execute(
        "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, 'v1', ?3)",
        memory->db().last_insert_rowid(), models::kAudioModelId, sql::Blob(bytes)));
  }
  EXPECT_FALSE(edge_file_path(*memory));
  auto first = galaxy_start(*memory, {}, {});
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(first->chart);
  std::vector<std::int64_t> read_ids;
  auto again = galaxy_start(*memory, {}, [&](std::span<const std::int64_t> ids, std::span<const StarName> names) {
    read_ids.assign(ids.begin(), ids.end());
    EXPECT_EQ(names.size(), ids.size());
  });
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(again->chart);
  EXPECT_EQ(read_ids, first->view.ids);
  EXPECT_EQ(again->view.audio_edges, first->view.audio_edges);
  EXPECT_TRUE(logged("perf: galaxy reuse: no edge file for this chart"));
}

TEST_F(GalaxyChartTest, RestampingMarksTheChartHeldAsSavedWhileItStillIs) {
  const auto ids = add_songs(10);
  GalaxyStart s = start();
  ASSERT_TRUE(s.chart);
  const std::string stamp = text("SELECT space FROM coords WHERE space LIKE 'stamp:%'");
  auto r = galaxy_restamp(*s.chart, store());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, Restamp::Stamped);
  EXPECT_EQ(*galaxy_restamp(*s.chart, store()), Restamp::Stamped);
  EXPECT_EQ(count("SELECT count(*) FROM coords WHERE space LIKE 'stamp:%'"), 1);
  EXPECT_EQ(text("SELECT space FROM coords WHERE space LIKE 'stamp:%'"), stamp);

  // A guessed song got its own text vector meanwhile: the map held is stale.
  put_text(ids[1], std::vector<float>{1, 2, 3, 4});
  EXPECT_EQ(*galaxy_restamp(*s.chart, store()), Restamp::NotStamped);
}

class GalaxyPlaceTest : public GalaxyChartTest {
 protected:
  std::unique_ptr<GalaxyChart> chart_of(std::size_t stars) {
    ids_ = add_songs(stars);
    GalaxyStart s = start();
    EXPECT_TRUE(s.chart);
    return std::move(s.chart);
  }
  Placed place(std::unique_ptr<GalaxyChart>& chart, std::int64_t id, Reports& reports) {
    auto r = galaxy_place(chart, store(), id, reports.fn());
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : Placed{};
  }
  std::vector<std::int64_t> ids_;
};

TEST_F(GalaxyPlaceTest, NewSongsAreListedOrPlacedAsTheirVectorsAndFoldersAllow) {
  auto chart = chart_of(16);
  Reports reports;
  // Already placed: nothing read, "Placed" at once.
  Placed p = place(chart, ids_[4], reports);
  EXPECT_EQ(p.index, 4u);
  EXPECT_TRUE(p.moved.empty());
  EXPECT_EQ(reports.seen, (std::vector<std::pair<std::string, float>>{{"Finding its place", 0}, {"Placed", 1}}));

  // In the Inbox: listed at the end, nothing saved.
  folders::set_managed_roots({"/inbox"});
  const auto inbox = add_song("/inbox/a/b/new.flac", std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
  const auto rows = count("SELECT count(*) FROM coords");
  p = place(chart, inbox, reports);
  EXPECT_EQ(p.index, 16u);
  EXPECT_EQ(chart->placed, 16u);
  EXPECT_EQ(chart->view.ids.back(), inbox);
  EXPECT_EQ(count("SELECT count(*) FROM coords"), rows);
  const auto unheard = add_song("/m/a/b/unheard.flac", std::nullopt);
  EXPECT_EQ(place(chart, unheard, reports).index, 17u);

  // Hands-off: no file counts as in the Inbox, so it is placed at entry 16
  // and the later listing moves up.
  folders::set_hands_off(true, dir().path());
  reports.seen.clear();
  p = place(chart, inbox, reports);
  EXPECT_EQ(p.index, 16u);
  EXPECT_EQ(p.moved.back(), 16u);
  EXPECT_EQ(chart->placed, 17u);
  EXPECT_EQ(chart->view.ids[16], inbox);
  EXPECT_EQ(chart->view.ids[17], unheard);
  EXPECT_EQ(chart->view.ids.size(), 18u);
  EXPECT_EQ(chart->view.guessed[16], 1);  // no text vector of its own
  EXPECT_EQ(chart->audio_vectors.size(), 17u);
  EXPECT_EQ(count("SELECT count(*) FROM coords WHERE space = 'audio'"), 17);
  EXPECT_TRUE(reports.has("Placed"));

  // Its text vector arrives: a refresh moves it in the text space.
  put_text(inbox, std::vector<float>{0.5f, -1, 2, 0});
  auto moved = galaxy_refresh_stars(*chart, store(), std::vector<std::int64_t>{inbox, unheard});
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_EQ(chart->view.guessed[16], 0);
  EXPECT_EQ(chart->text_vectors[16], (std::vector<float>{0.5f, -1, 2, 0}));
  // An empty refresh still rebuilds and saves.
  moved = galaxy_refresh_stars(*chart, store(), {});
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_TRUE(moved->empty());
}

TEST_F(GalaxyPlaceTest, BelowSixteenStarsThePlacementChartsTheWholeGalaxy) {
  auto chart = chart_of(15);
  const auto late = add_song("/m/a/b/late.flac", std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
  Reports reports;
  const Placed p = place(chart, late, reports);
  EXPECT_EQ(chart->placed, 16u);
  EXPECT_EQ(chart->view.ids[p.index], late);
  EXPECT_EQ(p.moved.size(), 16u);
  EXPECT_TRUE(reports.has("Charted"));
}

TEST_F(GalaxyPlaceTest, ANaNVectorNeverReachesTheLayout) {
  auto chart = chart_of(16);
  const auto broken = add_song("/m/a/b/nan.flac", std::vector<float>{kNaN, 1, 1, 1, 1, 1, 1, 1});
  Reports reports;
  const Placed p = place(chart, broken, reports);
  EXPECT_EQ(p.index, 16u);
  EXPECT_EQ(chart->placed, 16u);  // listed only
  for (const auto& pos : chart->view.audio_pos) {
    for (float x : pos) EXPECT_TRUE(std::isfinite(x));
  }
}

}  // namespace
}  // namespace tolvar::core::layout
