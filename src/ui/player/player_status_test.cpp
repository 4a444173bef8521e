#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/testing/files.h"
#include "core/analysis/test_audio.h"
#include "engine/playback/playback_test_support.h"
#include "platform/alsa/fake_host.h"
#include "ui/player/player_area.h"
#include "ui/shell/areas.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {
namespace {

namespace pb = engine::playback;
namespace fs = std::filesystem;
namespace audio = core::analysis::testing;
using namespace std::chrono_literals;

// Status passes driven one by one over the real engine on the fake output.
class PlayerStatusTest : public pb::testing_support::WithDataFolder {
 protected:
  PlayerStatusTest() : use_clock_(clock_) {
    base::detail::reset_log_path_for_test();
    base::set_log_path(data_);
    attach_outbox_sink(*areas_, [this](UiEvent e) {
      std::lock_guard hold(events_lock_);
      events_.push_back(std::move(e));
    });
    area().set_engine_starter([this](auto normaliser, auto eq, auto events) {
      engine_ = pb::Player::start(std::move(normaliser), std::move(eq), std::move(events), host_);
      return std::static_pointer_cast<pb::PlayerControl>(engine_);
    });
    area().set_job_sender([this](engine::Job job) {
      if (auto* play = std::get_if<engine::Job::Play>(&job.data)) jobs_.push_back(play->play);
    });
  }
  ~PlayerStatusTest() override {
    if (engine_) engine_->shutdown_for_test();
    base::detail::reset_log_path_for_test();
  }

  PlayerArea& area() { return areas_->player; }

  std::string song(const std::string& name, bool audio_file = true) {
    const fs::path p = dir_ / name;
    if (audio_file) audio::write_wav(p, std::vector<float>(6000, 0.25f), 1000, 2);
    else test_support::write_file(p, "not audio at all");
    return p.string();
  }

  SharedSongList list_of(const std::vector<std::string>& files) {
    auto list = std::make_shared<SongList>();
    for (std::size_t i = 0; i < files.size(); ++i) {
      list->slots.push_back(files[i]);
      list->ids.push_back(100 + static_cast<std::int64_t>(i));
      list->titles.push_back(fmt::format("Song {}", i));
      list->display_paths.push_back(fmt::format("Artist/Album {}", i));
      list->sound_positions.push_back({static_cast<float>(i), 0, 0});
      list->word_positions.push_back({static_cast<float>(i), 0, 0});
    }
    list->placed = files.size();
    list->total = files.size();
    return list;
  }

  // One pass after the engine has taken every command sent so far; the
  // names of the events it sent.
  std::vector<std::string> pass() {
    if (engine_) engine_->ping();
    {
      std::lock_guard hold(events_lock_);
      events_.clear();
    }
    player_status_pass(area(), *areas_, state_);
    std::vector<std::string> names;
    std::lock_guard hold(events_lock_);
    for (const auto& e : events_) names.push_back(e.name);
    return names;
  }
  std::vector<UiEvent> sent() {
    std::lock_guard hold(events_lock_);
    return events_;
  }
  std::vector<std::string> failure_messages(bool missing);
  std::string log() const { return test_support::read_file(data_ / "tolvar.log"); }

  base::FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  base::ScopedClock use_clock_;
  std::shared_ptr<Areas> areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
  std::shared_ptr<platform::alsa::FakeHost> host_ = std::make_shared<platform::alsa::FakeHost>();
  std::shared_ptr<pb::Player> engine_;
  std::mutex events_lock_;
  std::vector<UiEvent> events_;
  std::vector<engine::PlayRecord> jobs_;
  StatusLoopState state_;
};

using Names = std::vector<std::string>;

TEST_F(PlayerStatusTest, IdlePassesSendNothingAndAWakeRunsTwentyPasses) {
  auto waits = real_status_waits();
  area().wake_status();
  waits.wait_for_wake(area(), state_);
  int passes = 0;
  std::vector<std::chrono::milliseconds> pauses;
  while (state_.passes > 0) {
    pauses.push_back(player_status_pass(area(), *areas_, state_));
    ++passes;
  }
  EXPECT_EQ(passes, 20);
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 100ms), 17);
  EXPECT_EQ(pauses.back(), 250ms);
  EXPECT_TRUE(sent().empty());

  // Songs can be queued before anything plays: only the queue is told.
  area().set_song_list(list_of({song("a.wav")}), nullptr);
  EXPECT_EQ(pass(), Names{"player_queue"});
  EXPECT_EQ(pass(), Names{});
}

TEST_F(PlayerStatusTest, NowOnceThenProgressWhilePlayingAndOnceAfterAPausedSeek) {
  const auto list = list_of({song("a.wav"), song("b.wav")});
  area().set_song_list(list, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {1}).has_value());
  EXPECT_EQ(pass(), (Names{"player_now", "player_status", "player_queue", "player_output"}));
  const auto now = nlohmann::json::parse(sent()[0].payload);
  EXPECT_EQ(now["title"], "Song 1");
  EXPECT_EQ(now["id"], 101);
  EXPECT_EQ(now["playing"], true);
  EXPECT_EQ(pass(), Names{"player_status"});
  EXPECT_EQ(pass(), Names{"player_status"});

  engine_->toggle();
  EXPECT_EQ(pass(), Names{"player_now"});  // playing is now false
  EXPECT_EQ(pass(), Names{});
  engine_->seek(0.5f);
  area().force_status();
  EXPECT_EQ(pass(), Names{"player_status"});
  EXPECT_EQ(pass(), Names{});
}

TEST_F(PlayerStatusTest, NowIsHeldBackUntilTheEngineTakesTheNewEntry) {
  const auto list = list_of({song("a.wav"), song("b.wav")});
  area().set_song_list(list, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0}).has_value());
  pass();
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {1}).has_value());
  // The engine still reports row 0 while row 1 is loaded.
  pb::PlayerStatus old;
  old.entry = 0;
  old.playing = true;
  for (const auto& e : area().emit_player_status(*areas_, old)) EXPECT_NE(e.name, "player_now");
  EXPECT_EQ(pass().front(), "player_now");
}

// Four files that won't play: the user picks the first, then autoplay runs.
std::vector<std::string> PlayerStatusTest::failure_messages(bool missing) {
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(missing ? (dir_ / "gone" / fmt::format("{}.wav", i)).string()
                            : song(fmt::format("bad{}.txt", i), false));
  }
  const auto list = list_of(files);
  area().set_song_list(list, nullptr);
  std::vector<std::string> errors;
  auto collect = [&](int passes) {
    for (int i = 0; i < passes; ++i) {
      pass();
      for (const auto& e : sent()) {
        if (e.name == "engine_error") errors.push_back(nlohmann::json::parse(e.payload)["text"]);
      }
    }
  };
  EXPECT_TRUE(play_tracks(area(), *areas_, list, {0}).has_value());
  collect(3);
  errors.push_back("--");
  area().next(*areas_);
  collect(8);
  return errors;
}

TEST_F(PlayerStatusTest, UnreadableFilesStopAutoplayAtTheThird) {
  EXPECT_EQ(failure_messages(false),
            (std::vector<std::string>{"Can't play \u201cSong 0\u201d: the file isn't audio Tolvar can read.", "--",
                                      "Can't play \u201cSong 1\u201d: the file isn't audio Tolvar can read.",
                                      "Can't play \u201cSong 2\u201d: the file isn't audio Tolvar can read.",
                                      "Can't play these songs: their files can't be read. Autoplay stopped."}));
  EXPECT_NE(log().find("player: Autoplay stopped after 3 songs that wouldn't open"), std::string::npos);
}

TEST_F(PlayerStatusTest, MissingFilesStopAutoplayAtTheThird) {
  const auto errors = failure_messages(true);
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], "Can't find \u201cSong 0\u201d \u2014 it was moved or deleted.");
  EXPECT_EQ(errors[4], "Can't play these songs: their files are missing. Is the drive connected?");
}

TEST_F(PlayerStatusTest, LateEndsAreNotFollowedAndListensAreRecorded) {
  const auto list = list_of({song("a.wav"), song("b.wav"), song("c.wav")});
  area().set_song_list(list, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0, 2}).has_value());
  pass();
  area().on_song_end(*areas_, 1);
  EXPECT_NE(log().find("player: the end of 1 came after another song was asked for; not followed"),
            std::string::npos);
  engine_->ping();
  EXPECT_EQ(engine_->status().entry, 0u);

  clock_.advance(2s);
  area().stop_at_exit();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].track_id, 100);
  EXPECT_EQ(jobs_[0].end, engine::PlayEnd::stopped);
  EXPECT_EQ(jobs_[0].source, engine::PlaySource::album);  // the first of a list
  EXPECT_EQ(jobs_[0].played_at, 1'700'000'000);
}

TEST_F(PlayerStatusTest, NormalisationNoteGoesStraightToThePage) {
  const engine::EngineEvent event{engine::EngineEvent::PlayerNotice{engine::EngineEvent::PlayerNotice::NormNote{"Quiet"}}};
  const auto out = player_events(AreaEvent{event}, HandlerContext{*areas_});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "player_norm_note");
  EXPECT_EQ(out[0].payload, R"({"text":"Quiet"})");
  std::lock_guard hold(area().note_lock);
  EXPECT_EQ(area().norm_note, "Quiet");
}

}  // namespace
}  // namespace tolvar::ui
