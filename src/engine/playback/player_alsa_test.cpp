// The player on real ALSA, in a child process whose ALSA configuration holds
// only file-over-null devices written by the test: nothing reaches a sound
// card, and every frame the player sends lands in a file the test reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/analysis/test_audio.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/playback_test_support.h"
#include "engine/playback/player.h"
#include "platform/alsa/testing/alsa_child.h"

namespace tolvar::engine::playback {
namespace {

namespace fs = std::filesystem;
namespace audio = core::analysis::testing;
namespace alsa_test = platform::alsa::testing_support;
using json = nlohmann::json;
using Notice = EngineEvent::PlayerNotice;

constexpr std::uint32_t kRate = 44100;

TEST(PlayerAlsa, PlaysThroughRealAlsaDevices) {
  alsa_test::ChildFolder dir;
  ASSERT_FALSE(dir.path().empty());
  alsa_test::write_alsa_config(dir.path());
  EXPECT_EQ(alsa_test::run_child(dir.path(), "PlayerAlsaChild.*"), 0);
}

class PlayerAlsaChild : public testing_support::WithDataFolder {
 protected:
  void SetUp() override {
    if (alsa_test::child_dir().empty()) GTEST_SKIP() << "runs inside PlayerAlsa.PlaysThroughRealAlsaDevices";
    base::detail::reset_log_path_for_test();
    base::set_log_path(data_);
  }
  void TearDown() override {
    if (player_) player_->shutdown_for_test();
    base::detail::reset_log_path_for_test();
  }
  void start() {
    player_ = Player::start(normaliser_, eq_, events_);
    player_->ping();
  }
  std::string song(const std::string& name, float level) {
    const fs::path p = dir_ / name;
    audio::write_wav(p, std::vector<float>(kRate * 2, level), kRate, 2);
    return p.string();
  }
  // Waits for the song's natural end, as the screen would.
  bool wait_ended(std::uint64_t entry) {
    while (auto event = events_->recv_for(std::chrono::seconds(20))) {
      if (auto* n = event->get<Notice>()) {
        if (auto* e = std::get_if<Notice::Ended>(&n->notice); e && e->entry == entry) return true;
      }
    }
    return false;
  }
  static std::vector<float> written(const std::string& name) {
    const std::string bytes = test_support::read_file(alsa_test::child_dir() / name);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  std::string log() const { return test_support::read_file(data_ / "tolvar.log"); }

  std::shared_ptr<EventChannel> events_ = std::make_shared<EventChannel>();
  std::shared_ptr<Normaliser> normaliser_ = std::make_shared<Normaliser>();
  std::shared_ptr<EqSettings> eq_ = std::make_shared<EqSettings>();
  std::shared_ptr<Player> player_;
};

TEST_F(PlayerAlsaChild, MissingAndBrokenChoicesFallBackToTheDefault) {
  write_view_json(json{{"output_device", json{{"id", "tolvar_gone"}, {"name", "Gone"}}}});
  start();
  EXPECT_EQ(player_->status().output, (OutputLabel{OutputLabel::Kind::FellBack, "Gone"}));
  EXPECT_THAT(log(), ::testing::Not(::testing::HasSubstr("won't open")));

  const auto list = output_devices();
  EXPECT_EQ(label_for_choice(OutputChoice{OutputChoice::Device{"tolvar_b", "Speaker B"}}, list),
            (OutputLabel{OutputLabel::Kind::Device, "tolvar_b"}));

  player_->pick_output(OutputChoice{OutputChoice::Device{"tolvar_card7", "Card Seven"}});
  player_->ping();
  EXPECT_EQ(player_->status().output, (OutputLabel{OutputLabel::Kind::FellBack, "Card Seven"}));
  EXPECT_THAT(log(), ::testing::HasSubstr("output: Card Seven won't open ("));
  EXPECT_THAT(log(), ::testing::HasSubstr("); using System default"));

  player_->play(1, song("one.wav", 0.5f));
  ASSERT_TRUE(wait_ended(1));
  player_->shutdown_for_test();
  player_.reset();
  EXPECT_EQ(written("default.raw").size(), kRate * 2u);
}

// Level is volume² × gain; the next song after an end follows whole; the
// equaliser shapes what is heard; a pick sends the next song elsewhere.
TEST_F(PlayerAlsaChild, LevelsEndsAndPicksReachTheRightFiles) {
  start();
  player_->pick_output(OutputChoice{OutputChoice::Device{"tolvar_a", "Speaker A"}});
  player_->set_volume(0.5f);
  const auto one = song("one.wav", 0.8f), two = song("two.wav", 0.8f), three = song("three.wav", 0.8f);
  normaliser_->install_table({{one, {-6.0206f, 0.0f}}, {two, {-6.0206f, 0.0f}}, {three, {-6.0206f, 0.0f}}});
  normaliser_->store_mode(1);

  player_->play(1, one);
  ASSERT_TRUE(wait_ended(1));
  player_->play(2, two);
  ASSERT_TRUE(wait_ended(2));

  eq_->set_on(true);
  eq_->set_preamp(-6.0f);
  player_->pick_output(OutputChoice{OutputChoice::Device{"tolvar_b", "Speaker B"}});
  player_->play(3, three);
  ASSERT_TRUE(wait_ended(3));
  EXPECT_EQ(player_->status().output, (OutputLabel{OutputLabel::Kind::Device, "tolvar_b"}));
  player_->shutdown_for_test();
  player_.reset();

  const auto a = written("a.raw");
  ASSERT_EQ(a.size(), 2u * kRate * 2) << "both songs whole, tails included";
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], 0.8f * 0.25f * 0.5f, 1e-5) << i;
  const auto b = written("b.raw");
  ASSERT_EQ(b.size(), kRate * 2u);
  const float preamp = std::pow(10.0f, -6.0f / 20.0f);
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_NEAR(b[i], 0.1f * preamp, 1e-4) << i;
}

}  // namespace
}  // namespace tolvar::engine::playback
