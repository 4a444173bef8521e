#include "engine/playback/normalise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/env.h"
#include "core/analysis/test_audio.h"
#include "core/store/merge.h"
#include "core/testing/store_fixture.h"
#include "engine/library/album_gains.h"
#include "engine/playback/playback_test_support.h"

namespace tolvar::engine::playback {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// ---- the gain rules of a song and of an album

TEST(GainRules, SongsAndAlbums) {
  struct Song {
    float lufs, secs;
  };
  const struct Case {
    const char* name;
    std::vector<Song> songs;  // one song: its own gain; several: the album's
    std::optional<float> peak;
    float gain;
    float tolerance = 1e-4f;
  } cases[] = {
      {"peak limits a lift", {{-20, 200}}, -3.0f, 2.0f},
      {"no peak, full lift", {{-20, 200}}, std::nullopt, 6.0f},
      {"cut ignores the peak", {{-5, 200}}, 5.0f, -9.0f},
      {"cut with no peak", {{-5, 200}}, std::nullopt, -9.0f},
      {"lift capped at +20", {{-60, 200}}, std::nullopt, 20.0f},
      {"peak below the cap", {{-60, 200}}, -10.0f, 9.0f},
      {"cut capped at -30", {{20, 200}}, std::nullopt, -30.0f},
      {"peak above the ceiling: no lift", {{-20, 200}}, 0.5f, 0.0f},
      {"album: energy mean, not LUFS mean", {{-10, 100}, {-20, 100}}, std::nullopt, -1.4f, 0.02f},
      {"album of one song", {{-17, 30}}, -4.0f, 3.0f},
      {"album at -20, peak -2", {{-20, 60}, {-20, 120}}, -2.0f, 1.0f},
      {"album at -50", {{-50, 60}, {-50, 1}}, std::nullopt, 20.0f},
      {"a song of no length weighs a millisecond", {{-10, 0}, {-20, 100}}, std::nullopt, 6.0f, 1e-3f},
      {"album with no songs", {}, std::nullopt, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.songs.size() == 1) {
      EXPECT_NEAR(song_gain(true, c.peak.has_value(), c.songs[0].lufs, c.peak.value_or(0), -14, -1), c.gain,
                  c.tolerance);
    }
    library::AlbumGroup group{{}, c.peak};
    for (const Song& s : c.songs) group.songs.emplace_back(s.lufs, s.secs);
    std::unordered_map<std::string, float> gains{{"album", 99.0f}};
    library::album_loudness_gains({{"album", group}}, gains);
    EXPECT_NEAR(gains.at("album"), c.gain, c.tolerance);
  }
  EXPECT_EQ(song_gain(false, true, -30, -20, -14, -1), 0.0f);
}

// ---- the gain table from a real library

class GainTableTest : public tolvar::testing::StoreTest {
 protected:
  std::int64_t song(const std::string& path, const char* album, std::optional<float> lufs, std::optional<float> peak,
                    float secs, const char* status = "tagged") {
    const auto id = add_track(path, status);
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET artist = 'X', album = ?2 WHERE id = ?1", id,
                                     album ? std::optional<std::string>(album) : std::nullopt));
    if (lufs || secs > 0) {
      EXPECT_TRUE(store().put_loudness(id, 1, 1, core::analysis::Loudness{lufs, peak, secs}));
    } else {
      EXPECT_TRUE(store().put_loudness(id, 1, 1, std::nullopt));
    }
    return id;
  }
  Normaliser n_;
};

TEST_F(GainTableTest, EverySongGetsItsOwnAndItsAlbumsGain) {
  song("/m/a1", "A", -10, std::nullopt, 100);
  song("/m/a2", "A", -20, std::nullopt, 100);
  song("/m/a3", "A", std::nullopt, std::nullopt, 0);  // couldn't be measured
  song("/m/loose", nullptr, -20, -3, 100);
  song("/m/b1", "B", -20, -2, 100);
  song("/m/c1", "C", -8, std::nullopt, 100);
  song("/m/gone", "A", -40, std::nullopt, 100, "missing");
  song("/m/d1", "D", -20, std::nullopt, 100);
  // Albums C and D are merged into one: they play at one gain.
  const auto key = [](const char* album) { return core::store::text_key(std::nullopt, std::string("X"), album); };
  for (const char* from : {"C", "D"}) {
    ASSERT_TRUE(store().db().execute("INSERT INTO album_merge VALUES (?1, ?2, 'B', NULL, 'art-b', 1)", key(from),
                                     key("B")));
  }
  ASSERT_TRUE(core::store::refresh_flat(store()));

  const auto generation = n_.generation();
  EXPECT_EQ(build_gain_table(store(), n_).value(), 7u);
  EXPECT_GT(n_.generation(), generation);
  const auto gains = [&](const char* path) {
    return std::pair(n_.lookup(path, 1).value_or(NAN), n_.lookup(path, 2).value_or(NAN));
  };
  EXPECT_EQ(gains("/m/a1").first, -4.0f);
  EXPECT_NEAR(gains("/m/a1").second, -1.4f, 0.02f);
  EXPECT_EQ(gains("/m/a2").second, gains("/m/a1").second);
  EXPECT_EQ(gains("/m/a3"), std::pair(0.0f, 0.0f));  // unmeasured: its own 0 dB
  EXPECT_EQ(gains("/m/loose"), std::pair(2.0f, 2.0f));  // no album: the song's gain
  EXPECT_EQ(gains("/m/b1"), std::pair(1.0f, 1.0f));
  const auto merged = gains("/m/c1").second;
  EXPECT_EQ(gains("/m/d1").second, merged);
  EXPECT_NE(merged, gains("/m/c1").first);
  EXPECT_NE(merged, gains("/m/d1").first);
  EXPECT_FALSE(n_.has_entry("/m/gone"));
  EXPECT_EQ(n_.lookup("/m/a1", 0), 0.0f);
}

// ---- a playing song's gain

std::shared_ptr<Normaliser> normaliser_with(std::uint8_t mode, GainTable table) {
  auto n = std::make_shared<Normaliser>();
  n->store_mode(mode);
  n->install_table(std::move(table));
  return n;
}

TEST(NormGainTest, StartsAtOnceAndQueuesAnUnmeasuredSong) {
  auto n = normaliser_with(2, {{"/m/known", {-6.0f, 6.0f}}});
  const auto known = normalise_gain(n, {44100, 2}, "/m/known");
  EXPECT_FLOAT_EQ(known.current, std::pow(10.0f, 6.0f / 20.0f));
  EXPECT_EQ(known.current, known.target);
  EXPECT_EQ(known.step, 1.0f);
  EXPECT_FALSE(n->pending_set());

  const auto unknown = normalise_gain(n, {44100, 2}, "/m/new");
  EXPECT_EQ(unknown.current, 1.0f);
  EXPECT_EQ(n->take_pending(), std::optional<fs::path>("/m/new"));
}

// Runs the gain as the sample source would, `frames` frames of `channels`.
void play(NormGain& g, std::uint64_t frames) {
  for (std::uint64_t f = 0; f < frames; ++f) {
    if (g.frames % 512 == 0) g.refresh();
    ++g.frames;
    for (std::uint32_t c = 0; c < g.channels; ++c) (void)g.apply(0.1f);
  }
}

TEST(NormGainTest, NewMeasurementsCountOnlyInTheFirstThreeSecondsAndModeChangesAlways) {
  const struct {
    const char* name;
    double seconds_in;
    bool mode_change;
    bool follows;
  } cases[] = {
      {"measured at 1 s", 1.0, false, true},
      {"measured at 2.5 s", 2.5, false, true},
      {"measured at 2.9 s: the next look is past 3 s", 2.9, false, false},
      {"measured at 3.1 s", 3.1, false, false},
      {"mode change at 60 s", 60.0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = normaliser_with(1, {});
    auto g = normalise_gain(n, {1000, 1}, "/m/song");
    play(g, static_cast<std::uint64_t>(c.seconds_in * 1000));
    if (c.mode_change) {
      n->install_table({{"/m/song", {0.0f, -6.0f}}});
      play(g, 4000);  // the table came too late for the song gain of 0
      n->store_mode(2);
    } else {
      n->install_table({{"/m/song", {-6.0f, 0.0f}}});
    }
    play(g, 1000);
    const float want = c.follows ? std::pow(10.0f, -6.0f / 20.0f) : 1.0f;
    EXPECT_NEAR(g.current, want, 1e-5);
  }
}

TEST(NormGainTest, ARampTakesTwoHundredMillisecondsOfSamples) {
  auto n = normaliser_with(1, {{"/m/song", {-6.0f, 6.0f}}});
  auto g = normalise_gain(n, {44100, 2}, "/m/song");
  play(g, 44100 * 10);
  n->store_mode(2);
  g.refresh();
  ASSERT_GT(g.step, 1.0f);
  std::uint64_t samples = 0;
  while (g.step != 1.0f && samples < 100000) {
    (void)g.apply(0.1f);
    ++samples;
  }
  EXPECT_NEAR(static_cast<double>(samples), 44100 * 0.2 * 2, 2.0);
  EXPECT_FLOAT_EQ(g.current, std::pow(10.0f, 6.0f / 20.0f));
}

// ---- preferences and the start delay

class NormPrefs : public testing_support::WithDataFolder {};

TEST_F(NormPrefs, TheModeAndTheLastModeRoundTripThroughViewJson) {
  Normaliser n;
  n.set_mode(2, 1);
  EXPECT_EQ(view_json()["normalise"], (json{{"mode", "album"}, {"last", "album"}}));
  n.set_mode(0, 2);
  EXPECT_EQ(view_json()["normalise"], (json{{"mode", "off"}, {"last", "album"}}));

  const struct {
    json pref;
    std::uint8_t mode, last;
  } cases[] = {
      {json(), 0, 1},
      {json{{"mode", "song"}, {"last", "album"}}, 1, 2},
      {json{{"mode", "album"}}, 2, 1},
      {json{{"mode", "loud"}, {"last", "off"}}, 0, 1},
      {json{{"mode", 2}, {"last", 2}}, 0, 1},
      {json("song"), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pref.dump());
    write_view_json(c.pref.is_null() ? json::object() : json{{"normalise", c.pref}});
    Normaliser fresh;
    const auto generation = fresh.generation();
    EXPECT_EQ(norm_prefs_read(fresh), c.last);
    EXPECT_EQ(fresh.mode(), c.mode);
    EXPECT_GT(fresh.generation(), generation);
  }
}

TEST(NormStartDelay, ReadsPlainMillisecondsOnly) {
  const struct {
    std::optional<std::string> value;
    std::int64_t ms;
  } cases[] = {{std::nullopt, 8000}, {"+250", 250}, {"250", 250}, {"0", 0},        {"-5", 8000},
               {"abc", 8000},        {"", 8000},     {"+", 8000},  {"12x", 8000}, {"99999999999999999999999", 8000}};
  for (const auto& c : cases) {
    base::MapEnv env;
    if (c.value) env.set("TOLVAR_NORM_DELAY_MS", *c.value);
    EXPECT_EQ(norm_start_delay(env).count(), c.ms) << c.value.value_or("(unset)");
  }
}

// ---- the worker on a real library

// Sleeps nowhere: records what the worker asked for and ends it once it has
// nothing left to do, or after a set number of pauses.
class RecordingSleeper final : public NormSleeper {
 public:
  explicit RecordingSleeper(std::size_t max_pauses) : max_pauses_(max_pauses) {}
  bool sleep(std::chrono::milliseconds d) override {
    pauses.push_back(d);
    return pauses.size() < max_pauses_;
  }
  bool sleep_until_pending(std::chrono::milliseconds d) override {
    pauses.push_back(d);
    idle = true;
    return false;
  }
  std::vector<std::chrono::milliseconds> pauses;
  bool idle = false;

 private:
  std::size_t max_pauses_;
};

class NormWorker : public tolvar::testing::StoreTest {
 protected:
  NormWorker() {
    env_.set("TOLVAR_NORM_DELAY_MS", "0");
    normaliser_->store_mode(1);
  }

  fs::path sox_song(const std::string& name, double gain_db) {
    const fs::path p = dir() / name;
    bool ok = false;
    core::analysis::testing::run(fmt::format("sox -n -r 44100 -c 2 {} synth 2 sine 440 gain {}",
                                             core::analysis::testing::quoted(p), gain_db),
                                 &ok);
    EXPECT_TRUE(ok) << "sox could not make " << name;
    return p;
  }

  void run_worker(RecordingSleeper& sleeper, bool long_job = false, bool moving = false) {
    NormWorkerSeams seams;
    seams.sleeper = &sleeper;
    seams.env = &env_;
    seams.library_job_running = [=] { return long_job; };
    seams.place_move_running = [=] { return moving; };
    seams.measure = [this](const fs::path& p) {
      measured_.push_back(p.filename().string());
      return core::analysis::measure_loudness(p);
    };
    normalise_worker(normaliser_, dir() / "library.db", std::move(seams));
  }

  base::MapEnv env_;
  std::shared_ptr<Normaliser> normaliser_ = std::make_shared<Normaliser>();
  std::vector<std::string> measured_;
};

TEST_F(NormWorker, MeasuresThePendingSongFirstAndStoresARowForAFileItCantRead) {
  const auto a = add_track(sox_song("a.flac", -10).string(), "tagged");
  add_track(sox_song("b.flac", -20).string(), "tagged");
  const auto c = sox_song("c.flac", -5);
  add_track(c.string(), "tagged");
  const auto bad = add_track((dir() / "bad.flac").string(), "tagged");
  test_support::write_file(dir() / "bad.flac", "not audio at all");
  add_track((dir() / "far.flac").string(), "remote");
  std::vector<std::string> notes;
  normaliser_->set_note_listener([&](const std::string& note) { notes.push_back(note); });
  normaliser_->set_pending(c);

  RecordingSleeper sleeper(1000);
  run_worker(sleeper);

  EXPECT_TRUE(sleeper.idle);
  EXPECT_THAT(measured_, ElementsAre("c.flac", "a.flac", "b.flac", "bad.flac"));
  EXPECT_THAT(notes, ElementsAre("1 of 4 songs measured", ""));
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM loudness WHERE track_id = {} AND lufs IS NULL AND peak IS NULL"
                              " AND secs = 0 AND version = 'l1'",
                              bad)),
            1);
  EXPECT_TRUE(store().tracks_missing_loudness().value().empty());
  EXPECT_EQ(normaliser_->table_size(), 4u);
  // A stereo sine 10 dB under full scale measures about -10.7 LUFS.
  EXPECT_NEAR(normaliser_->lookup((dir() / "a.flac").string(), 1).value_or(NAN), -3.3f, 0.3f);
  EXPECT_EQ(normaliser_->lookup((dir() / "bad.flac").string(), 1), 0.0f);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM loudness WHERE track_id = {} AND lufs BETWEEN -11.5 AND -10", a)), 1);
}

TEST_F(NormWorker, MeasuresNothingWhileOffDuringALongJobOrAFolderMove) {
  add_track(sox_song("a.flac", -10).string(), "tagged");
  const struct {
    const char* name;
    std::uint8_t mode;
    bool long_job, moving;
  } cases[] = {{"off", 0, false, false}, {"long job", 1, true, false}, {"folder move", 2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    normaliser_->store_mode(c.mode);
    RecordingSleeper sleeper(6);
    run_worker(sleeper, c.long_job, c.moving);
    EXPECT_TRUE(measured_.empty());
    EXPECT_THAT(sleeper.pauses, ElementsAre(0ms, 3s, 3s, 3s, 3s, 3s));
  }
}

TEST_F(NormWorker, AMeasureThatThrowsIsStoredAsUnmeasuredAndTheWorkGoesOn) {
  const auto a = add_track(sox_song("a.flac", -10).string(), "tagged");
  const auto b = add_track(sox_song("b.flac", -20).string(), "tagged");
  RecordingSleeper sleeper(1000);
  NormWorkerSeams seams;
  seams.sleeper = &sleeper;
  seams.env = &env_;
  seams.library_job_running = [] { return false; };
  seams.place_move_running = [] { return false; };
  seams.measure = [](const fs::path& p) -> base::Result<core::analysis::Loudness> {
    if (p.filename() == "a.flac") throw std::runtime_error("decoder blew up");
    return core::analysis::measure_loudness(p);
  };
  normalise_worker(normaliser_, dir() / "library.db", std::move(seams));
  EXPECT_TRUE(sleeper.idle);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM loudness WHERE track_id = {} AND lufs IS NULL", a)), 1);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM loudness WHERE track_id = {} AND lufs IS NOT NULL", b)), 1);
}

TEST_F(NormWorker, KeepsTryingALibraryItCantOpen) {
  RecordingSleeper sleeper(3);
  NormWorkerSeams seams;
  seams.sleeper = &sleeper;
  seams.env = &env_;
  seams.library_job_running = [] { return false; };
  seams.place_move_running = [] { return false; };
  seams.measure = [](const fs::path& p) { return core::analysis::measure_loudness(p); };
  normalise_worker(normaliser_, dir() / "no such folder" / "library.db", std::move(seams));
  EXPECT_THAT(sleeper.pauses, ElementsAre(0ms, 60s, 60s));
}

}  // namespace
}  // namespace tolvar::engine::playback
