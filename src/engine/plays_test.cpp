#include "engine/plays.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/testing/store_fixture.h"
#include "engine/engine_test_support.h"
#include "engine/plugins/hub.h"
#include "meta/services/plays_bar.h"

namespace tolvar::engine {
namespace {

using testing_support::eventually;
using testing_support::StepClock;

struct Listen {
  std::int64_t track_id;
  std::string end;
  std::string source;
  double seconds;
};

class Recorder final : public ListeningRecorder {
 public:
  void record(core::store::Store&, std::int64_t track_id, std::int64_t, std::string_view end, std::string_view source,
              double seconds) override {
    listens.push_back({track_id, std::string(end), std::string(source), seconds});
  }
  std::vector<Listen> listens;
};

class RecordPlay : public ::tolvar::testing::StoreTest {
 protected:
  RecordPlay() : scoped_(clock_) {
    base::set_log_path(dir().path());
    set_listening_recorder(recorder_);
  }
  ~RecordPlay() override {
    // The sender reads the test's clock: let it end first.
    clock_.advance(std::chrono::seconds(10));
    EXPECT_TRUE(eventually([] { return !plays_sender_running(); }));
    set_listening_recorder(nullptr);
    plugins::set_plugin_hub(nullptr);
    base::detail::reset_log_path_for_test();
  }

  std::int64_t song(double length) {
    const auto id = add_track("/m/" + std::to_string(count("SELECT count(*) FROM tracks")) + ".flac");
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET duration_s = ?2 WHERE id = ?1", id, length));
    return id;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(dir().path() / "tolvar.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 24 ? line.substr(24) : line);
    return lines;
  }

  StepClock clock_;
  base::ScopedClock scoped_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(RecordPlay, ARefusedPlaysRowStillReachesTheHistoryAndTheCount) {
  const auto id = song(200);
  ASSERT_TRUE(store().db().execute(
      "CREATE TRIGGER no_plays BEFORE INSERT ON plays BEGIN SELECT RAISE(ABORT, 'plays refused'); END"));
  record_play(store(), {PlaySource::queue, PlayEnd::skipped, 150.0f, id, 86'400 * 5});
  EXPECT_EQ(count("SELECT count(*) FROM plays"), 0);
  bool logged = false;
  for (const auto& l : log_lines()) logged |= l.starts_with("record_play: ") && l.find("plays refused") != std::string::npos;
  EXPECT_TRUE(logged);
  ASSERT_EQ(recorder_->listens.size(), 1u);
  EXPECT_EQ(recorder_->listens[0].end, "skipped");
  EXPECT_EQ(recorder_->listens[0].source, "queue");
  EXPECT_EQ(recorder_->listens[0].seconds, 150.0);
  EXPECT_EQ(meta::services::bar_plays(store(), id).value(), 1);
}

TEST_F(RecordPlay, CountedPlaysStartOneSender) {
  const auto id = song(200);
  const auto started = detail::plays_senders_started();
  record_play(store(), {PlaySource::album, PlayEnd::finished, 20.0f, id, 100});  // too short to count
  EXPECT_EQ(detail::plays_senders_started(), started);
  EXPECT_EQ(count("SELECT count(*) FROM plays"), 1);
  record_play(store(), {PlaySource::album, PlayEnd::finished, 200.0f, id, 100});
  record_play(store(), {PlaySource::galaxy, PlayEnd::stopped, 120.0f, id, 200});
  EXPECT_EQ(meta::services::bar_plays(store(), id).value(), 2);
  EXPECT_EQ(detail::plays_senders_started(), started + 1);
  EXPECT_TRUE(plays_sender_running());
  // It waits for the burst on the clock, then ends; the next counted play
  // starts another.
  clock_.advance(std::chrono::seconds(10));
  ASSERT_TRUE(eventually([] { return !plays_sender_running(); }));
  record_play(store(), {PlaySource::other, PlayEnd::finished, 200.0f, id, 300});
  EXPECT_EQ(detail::plays_senders_started(), started + 2);
  EXPECT_EQ(recorder_->listens.size(), 4u);
}

TEST_F(RecordPlay, APluginKeepingPlayCountsSkipsCounting) {
  const auto id = song(200);
  auto hub = std::make_shared<plugins::PluginHub>();
  hub->granted = {{"counter", {"playcount:write", "library:share"}}, {"absent", {"playcount:write"}}};
  hub->connected = {"counter"};
  plugins::set_plugin_hub(hub);
  record_play(store(), {PlaySource::album, PlayEnd::finished, 200.0f, id, 100});
  EXPECT_EQ(count("SELECT count(*) FROM plays"), 1);
  EXPECT_EQ(recorder_->listens.size(), 1u);
  EXPECT_EQ(meta::services::bar_plays(store(), id).value(), 0);

  // Who holds what: only connected plugins, and a restricted host withholds
  // sharing but not play counts.
  hub->restricted = [](std::string_view) { return true; };
  EXPECT_EQ(plugins::plugins_holding_permission(*hub, "playcount:write"), std::vector<std::string>{"counter"});
  EXPECT_TRUE(plugins::plugins_holding_permission(*hub, "library:share").empty());
  hub->restricted = {};
  EXPECT_EQ(plugins::plugins_holding_permission(*hub, "library:share"), std::vector<std::string>{"counter"});

  // Once nobody keeps counts the play counts again.
  hub->connected.clear();
  record_play(store(), {PlaySource::album, PlayEnd::finished, 200.0f, id, 100});
  EXPECT_EQ(meta::services::bar_plays(store(), id).value(), 1);
}

}  // namespace
}  // namespace tolvar::engine
