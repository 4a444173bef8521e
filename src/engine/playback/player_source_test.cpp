#include "engine/playback/player_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/analysis/test_audio.h"
#include "core/testing/temp_dir.h"

namespace tolvar::engine::playback {
namespace {

namespace fs = std::filesystem;
namespace audio = core::analysis::testing;
using json = nlohmann::json;

class SourceTest : public ::testing::Test {
 protected:
  fs::path wav(const std::string& name, const std::vector<float>& samples, std::uint32_t rate, std::uint16_t channels) {
    const fs::path p = dir_ / name;
    audio::write_wav(p, samples, rate, channels);
    return p;
  }
  fs::path convert(const fs::path& from, const std::string& name, const std::string& args) {
    const fs::path to = dir_ / name;
    bool ok = false;
    audio::run(fmt::format("ffmpeg -nostdin -loglevel error -y -i {} {} {}", audio::quoted(from), args,
                           audio::quoted(to)),
               &ok);
    EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
    return to;
  }
  PlayerSource open(const fs::path& p) {
    auto s = PlayerSource::open(p, normaliser_, eq_, tap_);
    EXPECT_TRUE(s) << s.error().chain();
    return std::move(*s);
  }
  static std::vector<float> drain(PlayerSource& s, std::size_t at_most = SIZE_MAX) {
    std::vector<float> out;
    while (out.size() < at_most) {
      auto x = s.next();
      if (!x) break;
      out.push_back(*x);
    }
    return out;
  }
  // What the decoder alone gives for the file.
  static std::vector<float> decoded(const fs::path& p) {
    auto d = core::analysis::AudioDecoder::open(p).value();
    std::vector<float> out;
    while (auto b = d.next().value()) out.insert(out.end(), b->samples.begin(), b->samples.end());
    return out;
  }

  tolvar::testing::TempDir dir_;
  std::shared_ptr<Normaliser> normaliser_ = std::make_shared<Normaliser>();
  std::shared_ptr<EqSettings> eq_ = std::make_shared<EqSettings>();
  std::shared_ptr<SignalTap> tap_ = std::make_shared<SignalTap>();
};

std::vector<float> loud_stereo() {
  auto s = audio::on_channels(audio::sine(440.0, 0.9, 44100, 44100), 2);
  for (std::size_t i = 0; i < s.size(); i += 97) s[i] = (i % 2 == 0 ? 1.5f : -2.25f);  // beyond full scale
  return s;
}

TEST_F(SourceTest, AtUnityTheSamplesPassBitForBitAndAnyOtherGainClamps) {
  const auto input = loud_stereo();
  const auto p = wav("loud.wav", input, 44100, 2);
  const struct {
    const char* name;
    std::uint8_t mode;
    float gain_db;
    bool eq_on;
  } cases[] = {
      {"off", 0, 6.0f, false},
      {"a gain of 0 dB", 1, 0.0f, false},
      {"equaliser on with nothing set", 0, 0.0f, true},
      {"+6 dB", 1, 6.0f, false},
      {"-6 dB", 1, -6.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    normaliser_->store_mode(c.mode);
    normaliser_->install_table({{p.string(), {c.gain_db, c.gain_db}}});
    eq_->load(json{{"on", c.eq_on}});
    auto source = open(p);
    EXPECT_EQ(source.channels(), 2u);
    EXPECT_EQ(source.sample_rate(), 44100u);
    EXPECT_EQ(source.total_frames(), std::optional<std::uint64_t>(44100));
    const auto out = drain(source);
    ASSERT_EQ(out.size(), input.size());
    const bool unity = c.mode == 0 || c.gain_db == 0.0f;
    const float g = std::pow(10.0f, c.gain_db / 20.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float want = unity ? input[i] : std::clamp(input[i] * g, -1.0f, 1.0f);
      ASSERT_EQ(out[i], want) << i;
    }
  }
  // A decoded 16-bit file passes as the decoder gives it.
  const auto flac = convert(p, "loud.flac", "-c:a flac");
  normaliser_->store_mode(0);
  auto source = open(flac);
  EXPECT_EQ(drain(source), decoded(flac));
}

TEST_F(SourceTest, EachSampleGoesThroughTheGainThenTheEqualiser) {
  const auto input = loud_stereo();
  const auto p = wav("loud.wav", input, 44100, 2);
  normaliser_->store_mode(1);
  normaliser_->install_table({{p.string(), {-3.0f, 0.0f}}});
  eq_->load(json{{"on", true}, {"gains", {6, 0, -3, 0, 2, 0, 0, 4, 0, -6}}, {"preamp", 1}});
  auto source = open(p);
  const auto out = drain(source);
  ASSERT_EQ(out.size(), input.size());

  EqFilter reference(eq_, 2);
  reference.prepare(44100, 2);
  const float gain = std::pow(10.0f, -3.0f / 20.0f);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const float x = std::clamp(input[i] * gain, -1.0f, 1.0f);
    ASSERT_EQ(out[i], reference.process(x, static_cast<std::uint32_t>(i % 2))) << i;
  }
}

TEST_F(SourceTest, TheTapGetsTheMeanAndTheFirstTwoChannelsOfFramesTakenWhileWanted) {
  const auto mono = wav("mono.wav", {0.5f, -0.25f, 0.125f}, 44100, 1);
  const auto stereo = wav("stereo.wav", {0.5f, 0.25f, -0.5f, 0.0f, 0.75f, 0.25f}, 44100, 2);
  tap_->set_wanted(true);
  auto m = open(mono);
  drain(m);
  ASSERT_EQ(tap_->written(), 3u);
  for (std::uint64_t f = 0; f < 3; ++f) {
    EXPECT_EQ(tap_->mono_at(f), tap_->left_at(f));
    EXPECT_EQ(tap_->left_at(f), tap_->right_at(f));
  }
  EXPECT_EQ(tap_->mono_at(1), -0.25f);

  auto s = open(stereo);
  drain(s);
  ASSERT_EQ(tap_->written(), 6u);
  EXPECT_EQ(std::tuple(tap_->mono_at(3), tap_->left_at(3), tap_->right_at(3)), std::tuple(0.375f, 0.5f, 0.25f));
  EXPECT_EQ(std::tuple(tap_->mono_at(5), tap_->left_at(5), tap_->right_at(5)), std::tuple(0.5f, 0.75f, 0.25f));

  // Nothing while no reader wants it, and not the frame it was wanted in.
  tap_->set_wanted(false);
  auto quiet = open(stereo);
  (void)quiet.next();
  (void)quiet.next();
  (void)quiet.next();
  tap_->set_wanted(true);
  (void)quiet.next();
  EXPECT_EQ(tap_->written(), 6u);
  drain(quiet);
  EXPECT_EQ(tap_->written(), 7u);
  EXPECT_EQ(tap_->left_at(6), 0.75f);
}

TEST_F(SourceTest, ASeekStartsTheEqualiserFromSilenceAndTheSongAtLeastFourSecondsIn) {
  const auto p = wav("song.wav", audio::on_channels(audio::song(44100, 6.0), 2), 44100, 2);
  eq_->load(json{{"on", true}, {"gains", {12, 12, 6, 0, 0, 0, 0, 0, 6, 12}}});
  normaliser_->store_mode(1);

  auto played = open(p);
  drain(played, 30001);  // mid-frame and with the filters ringing
  ASSERT_TRUE(played.seek(2.0));
  auto fresh = open(p);
  ASSERT_TRUE(fresh.seek(2.0));
  EXPECT_EQ(drain(played, 4000), drain(fresh, 4000));
  EXPECT_EQ(played.norm().frames, 4u * 44100 + 2000);

  // Sought in its first second: a new measurement no longer reaches it, a
  // mode change still does.
  auto early = open(p);
  drain(early, 2000);
  ASSERT_TRUE(early.seek(0.5));
  normaliser_->install_table({{p.string(), {-6.0f, -12.0f}}});
  drain(early, 4096);
  EXPECT_EQ(early.norm().current, 1.0f);
  normaliser_->store_mode(2);
  drain(early, 44100);
  EXPECT_FLOAT_EQ(early.norm().current, std::pow(10.0f, -12.0f / 20.0f));
}

TEST_F(SourceTest, ARefusedSeekStillResetsAndPlaysOnFromWhereItWas) {
  const auto p = convert(wav("song.wav", audio::on_channels(audio::song(44100, 3.0), 2), 44100, 2), "song.flac",
                         "-c:a flac");
  const auto reference = decoded(p);
  eq_->load(json{{"on", false}});
  auto source = open(p);
  const auto first = drain(source, 101);
  fs::resize_file(p, 0);  // the file went away under the player
  EXPECT_FALSE(source.seek(2.0));
  EXPECT_EQ(source.norm().frames, 4u * 44100);
  tap_->set_wanted(true);
  EXPECT_EQ(source.next(), reference[101]);  // the rest of the frame in hand
  EXPECT_EQ(tap_->written(), 0u);            // half a frame never reaches the tap
  EXPECT_EQ(source.next(), reference[102]);
  EXPECT_EQ(source.next(), reference[103]);
  ASSERT_EQ(tap_->written(), 1u);
  EXPECT_EQ(std::tuple(tap_->left_at(0), tap_->right_at(0)), std::tuple(reference[102], reference[103]));
}

TEST_F(SourceTest, TenChannelsEachKeepTheirOwnFilterAndCountWholeFrames) {
  const std::size_t frames = 20000;
  const auto a = audio::sine(100.0, 0.3, 48000, frames);
  const auto b = audio::sine(3000.0, 0.3, 48000, frames);
  std::vector<float> samples(frames * 10);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < 10; ++c) samples[f * 10 + c] = (c == 0 || c == 9) ? a[f] : b[f];
  }
  const auto p = wav("ten.wav", samples, 48000, 10);
  eq_->load(json{{"on", true}, {"gains", {9, 6, 0, 0, 0, 0, -6, 0, 0, 0}}});
  auto source = open(p);
  const auto out = drain(source);
  ASSERT_EQ(out.size(), samples.size());
  EXPECT_EQ(source.norm().frames, frames);
  bool filtered = false;
  for (std::size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(out[f * 10 + 9], out[f * 10]) << f;
    filtered = filtered || out[f * 10] != samples[f * 10];
  }
  EXPECT_TRUE(filtered);
}

TEST_F(SourceTest, AStreamThatChangesItsRateEndsTheSongThere) {
  const auto first = convert(wav("a.wav", audio::sine(440.0, 0.5, 44100, 44100), 44100, 1), "a.ogg", "-c:a libvorbis");
  const auto second = convert(wav("b.wav", audio::sine(440.0, 0.5, 22050, 22050), 22050, 1), "b.ogg", "-c:a libvorbis");
  const fs::path chained = dir_ / "chained.ogg";
  bool ok = false;
  audio::run(fmt::format("cat {} {} > {}", audio::quoted(first), audio::quoted(second), audio::quoted(chained)), &ok);
  ASSERT_TRUE(ok);
  auto source = open(chained);
  const auto out = drain(source);
  EXPECT_NEAR(static_cast<double>(out.size()), 44100.0, 2048.0);
  EXPECT_GT(decoded(chained).size(), out.size() + 10000);  // the decoder itself goes on at 22.05 kHz
}

}  // namespace
}  // namespace tolvar::engine::playback
