#include "engine/playback/player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "core/analysis/test_audio.h"
#include "engine/listening/listen_stop.h"
#include "engine/listening/playing_note.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/playback_test_support.h"
#include "engine/playback/tap.h"
#include "platform/alsa/fake_host.h"

namespace tolvar::engine::playback {
namespace {

namespace fs = std::filesystem;
namespace audio = core::analysis::testing;
using json = nlohmann::json;
using platform::alsa::FakeHost;
using platform::alsa::OutputDevice;
using platform::alsa::StreamError;
using Notice = EngineEvent::PlayerNotice;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 1000;

class PlayerTest : public testing_support::WithDataFolder {
 protected:
  PlayerTest() : use_clock_(clock_) {
    base::detail::reset_log_path_for_test();
    base::set_log_path(data_);
    host_->set_devices({{"default", "Default Speakers"}, {"hw:a", "Speaker A"}, {"hw:b", "Speaker B"}});
  }
  ~PlayerTest() override {
    if (player_) player_->shutdown_for_test();
    base::detail::reset_log_path_for_test();
  }

  Player& start() {
    player_ = Player::start(normaliser_, eq_, events_, host_);
    player_->ping();
    return *player_;
  }
  // A stereo song of `seconds` at 1 kHz whose samples are all `level`.
  std::string song(const std::string& name, double seconds, float level = 0.5f) {
    const fs::path p = dir_ / name;
    audio::write_wav(p, std::vector<float>(static_cast<std::size_t>(seconds * kRate) * 2, level), kRate, 2);
    return p.string();
  }
  // Every notice sent so far.
  std::vector<Notice> notices() {
    std::vector<Notice> out;
    while (auto e = events_->try_recv()) {
      if (auto* n = e->get<Notice>()) out.push_back(*n);
    }
    return out;
  }
  std::vector<std::uint64_t> ended() {
    std::vector<std::uint64_t> out;
    for (const auto& n : notices()) {
      if (auto* e = std::get_if<Notice::Ended>(&n.notice)) out.push_back(e->entry);
    }
    return out;
  }
  std::string log() const { return test_support::read_file(data_ / "tolvar.log"); }
  std::shared_ptr<platform::alsa::FakeSink> sink() const { return host_->last_sink(); }

  base::FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  base::ScopedClock use_clock_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<EventChannel> events_ = std::make_shared<EventChannel>();
  std::shared_ptr<Normaliser> normaliser_ = std::make_shared<Normaliser>();
  std::shared_ptr<EqSettings> eq_ = std::make_shared<EqSettings>();
  std::shared_ptr<Player> player_;
};

TEST_F(PlayerTest, HeardTimeOverHalfASecondMakesARecord) {
  struct Case {
    std::chrono::milliseconds heard;
    bool recorded;
  };
  for (const Case& c : {Case{500ms, false}, Case{510ms, true}, Case{0ms, false}}) {
    Player& p = start();
    const auto path = song("a.wav", 3);
    p.play(7, path);
    p.ping();
    clock_.advance(c.heard);
    p.stop();
    p.ping();
    const auto records = p.take_pending();
    if (c.recorded) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0], (PlayRecord{path, 1'700'000'000, 0.51f, 2, 4}));
      EXPECT_FALSE(p.status().entry.has_value());
    } else {
      EXPECT_TRUE(records.empty()) << c.heard.count();
    }
    player_->shutdown_for_test();
    player_.reset();
  }
}

TEST_F(PlayerTest, PausedTimeIsNotHeardAndPlayReplacesWithoutEnded) {
  Player& p = start();
  const auto one = song("one.wav", 3), two = song("two.wav", 3);
  p.play_with_flag(1, one, 2);
  p.ping();
  clock_.advance(1s);
  p.toggle();
  p.ping();
  EXPECT_FALSE(p.status().playing);
  clock_.advance(5s);
  p.toggle();
  p.ping();
  clock_.advance(2s);
  p.toggle();
  p.ping();
  clock_.advance(4s);
  p.toggle();
  p.ping();
  clock_.advance(500ms);
  p.play(2, two);  // the origin was for the first play only
  p.ping();
  clock_.advance(1s);
  p.stop();
  p.ping();
  const auto records = p.take_pending();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, one);
  EXPECT_FLOAT_EQ(records[0].seconds, 3.5f);
  EXPECT_EQ(records[0].end, 1);
  EXPECT_EQ(records[0].origin, 2);
  EXPECT_EQ(records[1].end, 2);
  EXPECT_EQ(records[1].origin, 4);
  EXPECT_TRUE(ended().empty());
}

TEST_F(PlayerTest, NaturalEndSendsEndedWithTheEndEntry) {
  struct Case {
    std::optional<std::uint64_t> set_entry;  // sent while playing; none: not sent
    bool clear;
    std::vector<std::uint64_t> ended;
  };
  for (const Case& c : {Case{std::nullopt, false, {5}}, Case{9, false, {9}}, Case{std::nullopt, true, {}}}) {
    Player& p = start();
    p.play(5, song("a.wav", 1));
    p.ping();
    if (c.set_entry || c.clear) p.set_entry(c.set_entry);
    p.ping();
    EXPECT_TRUE(p.status().playing);
    clock_.advance(1s);
    const auto heard = sink()->pull_all();
    EXPECT_EQ(heard.size(), 2000u);
    p.ping();
    const auto status = p.status();
    EXPECT_FALSE(status.playing);
    EXPECT_EQ(status.entry, c.clear ? std::nullopt : std::optional<std::uint64_t>(c.set_entry.value_or(5)));
    EXPECT_EQ(ended(), c.ended);
    const auto records = p.take_pending();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].end, 0);
    player_->shutdown_for_test();
    player_.reset();
  }
}

TEST_F(PlayerTest, ASongThatFailsToOpenLeavesTheErrorAndNoEnded) {
  Player& p = start();
  const auto missing = (dir_ / "gone.flac").string();
  const auto broken = (dir_ / "broken.mp3").string();
  test_support::write_file(broken, "not music at all");
  for (const auto& path : {missing, broken}) {
    p.play(3, path);
    p.ping();
    const auto status = p.status();
    EXPECT_EQ(status.entry, 3u);
    EXPECT_FALSE(status.playing);
    EXPECT_FALSE(status.duration.has_value());
    ASSERT_TRUE(status.error.has_value());
    EXPECT_THAT(*status.error, ::testing::StartsWith(path + ": "));
    EXPECT_EQ(status_texts(status).error, "Can't play: " + *status.error);
    if (path == missing) {
      EXPECT_EQ(status.error, missing + ": No such file or directory");
    }
  }
  EXPECT_TRUE(sink()->empty());
  EXPECT_TRUE(notices().empty());
}

TEST_F(PlayerTest, SeekIsAFractionOfTheLengthClamped) {
  struct Case {
    float fraction;
    std::chrono::seconds at;
  };
  Player& p = start();
  p.play(1, song("long.wav", 200, 0.1f));
  for (const Case& c : {Case{1.5f, 200s}, Case{-1.0f, 0s}, Case{0.25f, 50s}}) {
    p.seek(c.fraction);
    p.ping();
    EXPECT_EQ(sink()->position(), c.at) << c.fraction;
    EXPECT_EQ(p.status().position, c.at) << c.fraction;
  }
}

TEST_F(PlayerTest, VolumeIsSquaredAndClamped) {
  struct Case {
    float volume;
    float sink;
  };
  Player& p = start();
  for (const Case& c : {Case{0.5f, 0.25f}, Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{1.0f, 1.0f}}) {
    p.set_volume(c.volume);
    p.ping();
    EXPECT_FLOAT_EQ(sink()->volume(), c.sink) << c.volume;
  }
  EXPECT_EQ(view_json()["volume"], 1.0);
  write_view_json(json{{"volume", 0.5}});
  EXPECT_FLOAT_EQ(p.restore_volume(), 0.5f);
  p.play(1, song("a.wav", 1, 0.8f));
  p.ping();
  const auto heard = sink()->pull(10);
  ASSERT_EQ(heard.size(), 20u);
  EXPECT_FLOAT_EQ(heard[0], 0.8f * 0.25f);
}

TEST_F(PlayerTest, LoudnessNotesReachTheScreenThroughTheFirstPlayer) {
  start();
  auto later = std::make_shared<EventChannel>();
  auto second = Player::start(normaliser_, eq_, later, host_);
  normaliser_->send_note("Measuring loudness");
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Notice::NormNote>(sent[0].notice));
  EXPECT_EQ(std::get<Notice::NormNote>(sent[0].notice).text, "Measuring loudness");
  EXPECT_FALSE(later->try_recv().has_value()) << "a later registration is dropped";
  second->shutdown_for_test();
}

TEST_F(PlayerTest, FlushWhilePausedTakesTheListenOnce) {
  Player& p = start();
  p.play(1, song("a.wav", 3));
  p.ping();
  clock_.advance(2s);
  EXPECT_TRUE(p.flush_plays(5s).empty()) << "audible: nothing flushed";
  p.toggle();
  const auto flushed = p.flush_plays(5s);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].end, 2);
  EXPECT_FLOAT_EQ(flushed[0].seconds, 2.0f);
  EXPECT_TRUE(p.status().entry.has_value()) << "still loaded";
  p.toggle();
  p.ping();
  clock_.advance(1s);
  sink()->pull_all();
  p.ping();
  EXPECT_TRUE(p.take_pending().empty());
  EXPECT_EQ(ended(), std::vector<std::uint64_t>{1});
}

TEST_F(PlayerTest, StopAndWaitReturnsThePlays) {
  Player& p = start();
  EXPECT_TRUE(p.stop_and_wait(500ms).empty());
  p.play(1, song("a.wav", 3));
  p.ping();
  clock_.advance(1s);
  const auto records = p.stop_and_wait(5s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].end, 2);
}

TEST(PlayerNotice, TravelsAsKind57) {
  EXPECT_EQ(EngineEvent(Notice{Notice::PlaysPending{}}).kind(), 57);
  EXPECT_EQ(EngineEvent(Notice{Notice::NormNote{"note"}}).kind(), 57);
}

TEST(StatusTexts, ClockTextsAndFraction) {
  struct Case {
    std::chrono::nanoseconds position;
    std::optional<std::chrono::nanoseconds> duration;
    std::string elapsed, length;
    float fraction;
  };
  for (const Case& c : {Case{65s, 3725s, "1:05", "62:05", 65.0f / 3725.0f}, Case{65s, std::nullopt, "1:05", "0:00", 0.0f},
                        Case{0s, 0s, "0:00", "0:00", 0.0f}, Case{300s, 200s, "5:00", "3:20", 1.0f}}) {
    PlayerStatus status;
    status.position = c.position;
    status.duration = c.duration;
    const auto texts = status_texts(status);
    EXPECT_EQ(texts.elapsed, c.elapsed);
    EXPECT_EQ(texts.length, c.length);
    EXPECT_NEAR(texts.fraction, c.fraction, 1e-6);
    EXPECT_EQ(texts.entry, -1);
    EXPECT_FALSE(texts.error.has_value());
  }
}

// The output the thread starts on, for the stored choice.
TEST_F(PlayerTest, StartsOnTheStoredChoiceOrFallsBack) {
  struct Case {
    json pref;
    std::string fail;  // a device that won't open
    OutputLabel label;
    std::string device;  // where the sink went
    bool logged;
  };
  using K = OutputLabel::Kind;
  const std::vector<Case> cases = {
      {json(), "", {K::Default, ""}, "default", false},
      {json{{"id", "hw:b"}, {"name", "Speaker B"}}, "", {K::Device, "hw:b"}, "hw:b", false},
      {json{{"id", "usb"}, {"name", "Headset"}}, "", {K::FellBack, "Headset"}, "default", false},
      {json{{"id", "hw:a"}, {"name", "Speaker A"}}, "hw:a", {K::FellBack, "Speaker A"}, "default", true},
  };
  for (const auto& c : cases) {
    write_view_json(c.pref.is_null() ? json::object() : json{{"output_device", c.pref}});
    if (!c.fail.empty()) host_->fail_open(c.fail, "busy");
    Player& p = start();
    EXPECT_EQ(p.status().output, c.label) << c.pref;
    EXPECT_EQ(sink()->device(), c.device);
    const bool logged = log().find("output: Speaker A won't open (busy); using System default") != std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.pref;
    player_->shutdown_for_test();
    player_.reset();
  }
}

TEST_F(PlayerTest, NoDeviceAtAllLeavesThePlayerSilent) {
  host_->fail_open("default", "no card");
  host_->fail_open("", "nothing else");
  Player& p = start();
  p.play(1, song("a.wav", 1));
  p.ping();
  const auto status = p.status();
  EXPECT_EQ(status.error, "audio device: nothing else");
  EXPECT_FALSE(status.output.has_value());
  EXPECT_FALSE(status.entry.has_value());
}

TEST_F(PlayerTest, PickingCarriesThePausedSongOver) {
  Player& p = start();
  p.set_volume(0.5f);
  p.play(1, song("long.wav", 200, 0.4f));
  p.seek(0.45f);  // 1:30
  p.toggle();
  p.ping();
  const auto old_sink = sink();
  EXPECT_EQ(p.pick_output(OutputChoice{OutputChoice::Device{"hw:b", "Speaker B"}}), "hw:b");
  p.ping();
  EXPECT_EQ(view_json()["output_device"], (json{{"id", "hw:b"}, {"name", "Speaker B"}}));
  EXPECT_TRUE(old_sink->closed());
  EXPECT_TRUE(old_sink->empty());
  const auto now = sink();
  EXPECT_EQ(now->device(), "hw:b");
  EXPECT_EQ(now->position(), 90s);
  EXPECT_TRUE(now->is_paused());
  EXPECT_FLOAT_EQ(now->volume(), 0.25f);
  EXPECT_EQ(p.status().output, (OutputLabel{OutputLabel::Kind::Device, "hw:b"}));
  EXPECT_THAT(log(), ::testing::HasSubstr("output: pick Device { id: \"hw:b\", name: \"Speaker B\" }"));
  EXPECT_THAT(log(), ::testing::HasSubstr("output: picked -> Device(\"hw:b\")"));
  p.toggle();
  p.ping();
  EXPECT_FLOAT_EQ(now->pull(1)[0], 0.4f * 0.25f);

  // Back to the default with nothing loaded: the label changes, nothing is reopened.
  p.stop();
  EXPECT_EQ(p.pick_output(OutputChoice{}), std::nullopt);
  p.ping();
  EXPECT_FALSE(view_json().contains("output_device"));
  EXPECT_EQ(sink()->device(), "default");
  EXPECT_TRUE(sink()->empty());
  EXPECT_EQ(p.status().output, OutputLabel{});
  EXPECT_THAT(log(), ::testing::Not(::testing::HasSubstr("reopen")));
}

// The song's file went away while it played: the new output starts empty,
// and the song counts as having ended by itself.
TEST_F(PlayerTest, ASongThatCannotBeReopenedAfterAPickEnds) {
  Player& p = start();
  const auto path = song("a.wav", 3);
  p.play(6, path);
  p.ping();
  clock_.advance(1s);
  fs::remove(path);
  p.pick_output(OutputChoice{OutputChoice::Device{"hw:a", "Speaker A"}});
  p.ping();
  EXPECT_EQ(sink()->device(), "hw:a");
  EXPECT_TRUE(sink()->empty());
  EXPECT_THAT(log(), ::testing::HasSubstr(fmt::format("output: reopen {} failed (", path)));
  EXPECT_EQ(ended(), std::vector<std::uint64_t>{6});
  const auto records = p.take_pending();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].end, 0);
  EXPECT_FALSE(p.status().playing);
}

TEST_F(PlayerTest, ALostDeviceMovesToTheDefaultUnlessTheReportIsStale) {
  write_view_json(json{{"output_device", json{{"id", "hw:a"}, {"name", "Speaker A"}}}});
  Player& p = start();
  p.play(4, song("long.wav", 200));
  p.ping();
  const auto first = sink();
  p.pick_output(OutputChoice{OutputChoice::Device{"hw:a", "Speaker A"}});  // generation 1
  p.ping();
  const auto second = sink();
  ASSERT_NE(first, second);
  first->fire(StreamError::DeviceLost);  // generation 0: stale
  second->fire(StreamError::Other);      // not a loss
  p.ping();
  EXPECT_EQ(sink(), second);
  second->fire(StreamError::DeviceLost);
  p.ping();
  EXPECT_EQ(sink()->device(), "default");
  EXPECT_FALSE(sink()->empty()) << "the song came along";
  EXPECT_EQ(p.status().output, (OutputLabel{OutputLabel::Kind::FellBack, "Speaker A"}));
  EXPECT_THAT(log(), ::testing::HasSubstr("output: device lost -> FellBack(\"Speaker A\")"));
  EXPECT_EQ(view_json()["output_device"]["id"], "hw:a") << "the choice stays";
}

TEST_F(PlayerTest, AFailedSwitchKeepsTheOldOutputAndReopensAtTheNextPlay) {
  Player& p = start();
  const auto first = sink();
  host_->fail_open("default", "gone");
  host_->fail_open("", "gone too");
  p.pick_output(OutputChoice{});
  p.ping();
  EXPECT_EQ(sink(), first);
  EXPECT_EQ(p.status().error, "audio device: gone too");
  EXPECT_THAT(log(), ::testing::HasSubstr("output: audio device: gone too"));
  first->fire(StreamError::DeviceLost);  // its generation has moved on
  p.ping();
  EXPECT_EQ(sink(), first);
  host_->allow_open("default");
  p.play(1, song("a.wav", 1));
  p.ping();
  EXPECT_NE(sink(), first);
  EXPECT_FALSE(sink()->empty());
  EXPECT_FALSE(p.status().error.has_value());
}

TEST(OutputChoice, ReadFromThePreference) {
  struct Case {
    json pref;
    OutputChoice choice;
  };
  using D = OutputChoice::Device;
  const std::vector<Case> cases = {
      {json{{"id", "hw:1"}, {"name", "USB"}}, {D{"hw:1", "USB"}}},
      {json{{"id", "hw:1"}}, {D{"hw:1", "hw:1"}}},
      {json{{"id", "hw:1"}, {"name", 3}}, {D{"hw:1", "hw:1"}}},
      {json{{"id", ""}, {"name", "USB"}}, {}},
      {json{{"id", 5}}, {}},
      {json("hw:1"), {}},
      {json(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(output_choice_from_pref(c.pref), c.choice) << c.pref;
  EXPECT_FALSE(output_choice_pref(OutputChoice{}).has_value());
}

TEST(OutputChoice, DebugFormsAndNotes) {
  using K = OutputLabel::Kind;
  EXPECT_EQ(debug_text(OutputChoice{}), "Default");
  EXPECT_EQ(debug_text(OutputChoice{OutputChoice::Device{"hw:0", "Say \"hi\""}}),
            "Device { id: \"hw:0\", name: \"Say \\\"hi\\\"\" }");
  EXPECT_EQ(debug_text(OutputLabel{}), "Default");
  EXPECT_EQ(debug_text(OutputLabel{K::Device, "hw:0"}), "Device(\"hw:0\")");
  EXPECT_EQ(debug_text(OutputLabel{K::FellBack, "USB"}), "FellBack(\"USB\")");
  EXPECT_EQ(fallback_note(OutputLabel{K::FellBack, "USB"}), "USB isn't connected. Playing on System default.");
  EXPECT_EQ(fallback_note(OutputLabel{K::Device, "hw:0"}), std::nullopt);
}

TEST(OutputChoice, LabelsAndChooserRows) {
  using K = OutputLabel::Kind;
  const OutputDeviceList list{{{"hw:a", "A"}, {"", "No id"}, {"hw:b", "B"}, {"hw:a", "A again"}}, "Built-in"};
  EXPECT_EQ(label_for_choice(OutputChoice{}, list), OutputLabel{});
  EXPECT_EQ(label_for_choice(OutputChoice{OutputChoice::Device{"hw:b", "B"}}, list), (OutputLabel{K::Device, "hw:b"}));
  EXPECT_EQ(label_for_choice(OutputChoice{OutputChoice::Device{"usb", "Headset"}}, list),
            (OutputLabel{K::FellBack, "Headset"}));

  struct Case {
    std::optional<OutputLabel> label;
    std::vector<bool> selected;
  };
  for (const Case& c : {Case{std::nullopt, {true, false, false}}, Case{OutputLabel{K::Device, "hw:b"}, {false, false, true}},
                        Case{OutputLabel{K::FellBack, "hw:b"}, {true, false, false}}}) {
    const auto rows = chooser_rows(list, c.label, list.default_name);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (ChooserRow{"", "System default", "Built-in", c.selected[0]}));
    EXPECT_EQ(rows[1], (ChooserRow{"hw:a", "A", "", c.selected[1]}));
    EXPECT_EQ(rows[2], (ChooserRow{"hw:b", "B", "", c.selected[2]}));
  }
  EXPECT_EQ(chooser_rows({}, std::nullopt, std::nullopt)[0].detail, "");
}

TEST(OutputChoice, DeviceListLeavesOutEmptyIdsAndSurvivesAFailingHost) {
  FakeHost host;
  host.set_devices({{"hw:a", ""}, {"", "ghost"}});
  const auto list = output_devices(host);
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(list.devices[0].name, "hw:a");
  EXPECT_EQ(list.default_name, "Default Speakers");
  EXPECT_EQ(find_output_device(host, "hw:a")->id, "hw:a");
  EXPECT_FALSE(find_output_device(host, "hw:").has_value());
  host.set_list_fails(true);
  host.set_default(std::nullopt);
  const auto none = output_devices(host);
  EXPECT_TRUE(none.devices.empty());
  EXPECT_FALSE(none.default_name.has_value());
}

TEST(NotePlaying, TheListenPassSeesPlaybackAndIsWokenWhenItStops) {
  auto& pass = listening::listen_pass_stop();
  {
    std::lock_guard lock(pass.lock);
    pass.wake = false;
  }
  listening::set_device_verdict(0, /*weak_device=*/true);
  note_playing(true, "/music/a.flac");
  EXPECT_TRUE(listening::music_playing());
  EXPECT_EQ(listening::now_playing_path(), "/music/a.flac");
  EXPECT_EQ(listening::playing_path_hash("/music/a.flac") & 1, 1u);
  EXPECT_NE(listening::playing_path_hash("/music/a.flac"), listening::playing_path_hash("/music/b.flac"));
  {
    std::lock_guard lock(pass.lock);
    EXPECT_FALSE(pass.wake);
  }
  note_playing(false, "/music/a.flac");
  {
    std::lock_guard lock(pass.lock);
    EXPECT_TRUE(pass.wake) << "playback stopped: the waiting pass looks again";
    pass.wake = false;
  }
  note_playing(false, std::nullopt);
  EXPECT_FALSE(listening::now_playing_path().has_value());
  {
    std::lock_guard lock(pass.lock);
    EXPECT_FALSE(pass.wake) << "it was not playing";
  }
  listening::detail::reset_listen_control_for_test();
}

}  // namespace
}  // namespace tolvar::engine::playback
