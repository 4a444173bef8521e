#include "core/analysis/loudness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "core/analysis/test_audio.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::analysis {
namespace {

using testing::on_channels;
using testing::sine;

Loudness meter(const std::vector<float>& interleaved, std::uint32_t rate, std::uint32_t channels) {
  LoudnessMeter m(rate, channels);
  m.push(interleaved);
  return std::move(m).finish();
}

TEST(Loudness, ReferenceTonesReadAsTheStandardSays) {
  const std::uint32_t rate = 48000;
  const auto full = sine(997.0, 1.0, rate, rate * 10);
  // One channel of a full-scale sine is −3.01 LUFS; the same on both
  // channels adds 3 dB.
  EXPECT_NEAR(*meter(full, rate, 1).lufs, -3.01, 0.005);
  EXPECT_NEAR(*meter(on_channels(full, 2), rate, 2).lufs, 0.0, 0.005);
  // The 1 kHz stereo tone at −23 dBFS that EBU Tech 3341 measures.
  const auto ebu = sine(1000.0, std::pow(10.0, -23.0 / 20.0), rate, rate * 20);
  EXPECT_NEAR(*meter(on_channels(ebu, 2), rate, 2).lufs, -22.99, 0.005);
}

TEST(Loudness, TruePeakSeesBetweenTheSamples) {
  const std::uint32_t rate = 48000;
  // A quarter of the rate at 45°: every sample is ±0.7071 (−3.01 dBFS), the
  // wave itself reaches 1, and the 4× interpolator recovers most of that.
  auto quarter = sine(rate / 4.0, 1.0, rate, rate, std::numbers::pi / 4.0);
  // Faded in, the reading is the interpolator's steady answer.
  const std::size_t fade = rate / 10;
  auto faded = quarter;
  for (std::size_t i = 0; i < fade; ++i) {
    faded[i] *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade));
  }
  EXPECT_NEAR(*meter(faded, rate, 1).peak, -0.197, 0.001);
  // Started abruptly from the silent history, the first samples ring higher.
  EXPECT_NEAR(*meter(quarter, rate, 1).peak, -0.138, 0.001);
}

TEST(Loudness, SilenceAndShortSongs) {
  {
    const Loudness l = meter(std::vector<float>(44100 * 3, 0.0f), 44100, 1);
    EXPECT_FALSE(l.lufs);
    EXPECT_FALSE(l.peak);
    EXPECT_FLOAT_EQ(l.secs, 3.0f);
  }
  {
    // Under 400 ms there is no block, but the peak and length are known.
    const Loudness l = meter(sine(440.0, 0.5, 48000, 48000 * 3 / 10), 48000, 1);
    EXPECT_FALSE(l.lufs);
    ASSERT_TRUE(l.peak);
    EXPECT_NEAR(*l.peak, 20.0 * std::log10(0.5), 0.01);
    EXPECT_FLOAT_EQ(l.secs, 0.3f);
  }
}

TEST(Loudness, SixChannelsLeaveOutTheFourthAndWeightTheSurrounds) {
  const std::uint32_t rate = 48000;
  const auto tone = sine(997.0, 1.0, rate, rate * 5);
  auto only = [&](std::size_t channels, std::size_t which) {
    std::vector<float> out(tone.size() * channels, 0.0f);
    for (std::size_t i = 0; i < tone.size(); ++i) out[i * channels + which] = tone[i];
    return meter(out, rate, static_cast<std::uint32_t>(channels));
  };
  const double mono = *meter(tone, rate, 1).lufs;
  const Loudness lfe = only(6, 3);
  EXPECT_FALSE(lfe.lufs);
  EXPECT_TRUE(lfe.peak);
  EXPECT_NEAR(*only(6, 4).lufs, mono + 10.0 * std::log10(1.41), 0.005);
  EXPECT_NEAR(*only(6, 0).lufs, mono, 0.005);
  // Any other count weights every channel 1.
  EXPECT_NEAR(*only(4, 3).lufs, mono, 0.005);
  EXPECT_NEAR(*only(8, 7).lufs, mono, 0.005);
}

TEST(Loudness, APartialHundredMillisecondsStaysOutOfTheGating) {
  const std::uint32_t rate = 44100;  // 4410-frame sub-blocks
  const auto base = sine(997.0, 0.1, rate, 4410 * 8);
  auto longer = base;
  const auto loud = sine(997.0, 1.0, rate, 4409);
  longer.insert(longer.end(), loud.begin(), loud.end());
  const Loudness a = meter(base, rate, 1);
  const Loudness b = meter(longer, rate, 1);
  EXPECT_EQ(*a.lufs, *b.lufs);
  EXPECT_GT(*b.peak, *a.peak);
  EXPECT_FLOAT_EQ(b.secs, static_cast<float>(4410 * 8 + 4409) / 44100.0f);
}

TEST(Loudness, MeasuresAFileAndReportsItsErrors) {
  tolvar::testing::TempDir dir;
  const auto path = dir / "tone.wav";
  testing::write_wav(path, on_channels(sine(997.0, 0.5, 48000, 48000 * 2), 2), 48000, 2);
  const auto l = measure_loudness(path).value();
  EXPECT_NEAR(*l.lufs, 20.0 * std::log10(0.5), 0.01);
  EXPECT_FLOAT_EQ(l.secs, 2.0f);

  EXPECT_EQ(measure_loudness(dir / "none.wav").error().text(), "open " + (dir / "none.wav").string());
  testing::write_wav(dir / "empty.wav", {}, 48000, 2);
  EXPECT_EQ(measure_loudness(dir / "empty.wav").error().text(), "no samples decoded");

  // A chained Ogg file whose second stream has another rate and channel count
  // is refused rather than measured in parts.
  bool ok = false;
  const auto first = dir / "one.ogg", second = dir / "two.ogg", chained = dir / "chained.ogg";
  testing::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=1:sample_rate=44100 -c:a libvorbis " +
                   testing::quoted(first) +
                   " && ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=1:sample_rate=22050 -ac 2"
                   " -c:a libvorbis " + testing::quoted(second) + " && cat " + testing::quoted(first) + " " +
                   testing::quoted(second) + " > " + testing::quoted(chained),
               &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(measure_loudness(chained).error().text(), "stream changes rate or channels");
}

// Debian's loudgain (libebur128) reads the same stereo files within a small
// margin; its true-peak interpolator is not ours, so the peak gets more room.
TEST(Loudness, AgreesWithLoudgainOnStereoFiles) {
  ASSERT_TRUE(testing::have_tool("loudgain")) << "loudgain is installed by scripts/install-deps.sh";
  tolvar::testing::TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t rate;
    double gain;
  };
  const Case cases[] = {{"a.flac", 44100, 1.0}, {"b.flac", 48000, 0.3}, {"c.flac", 44100, 0.05}};
  for (const Case& c : cases) {
    auto left = testing::song(c.rate, 8.0, 3);
    auto right = testing::song(c.rate, 8.0, 5);
    std::vector<float> stereo(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
      stereo[2 * i] = static_cast<float>(left[i] * c.gain);
      stereo[2 * i + 1] = static_cast<float>(right[i] * c.gain * 0.7);
    }
    const auto wav = dir / (std::string(c.name) + ".wav");
    testing::write_wav(wav, stereo, c.rate, 2, testing::WavFormat::Pcm16);
    const auto flac = dir / c.name;
    bool ok = false;
    testing::run("ffmpeg -nostdin -loglevel error -y -i " + testing::quoted(wav) + " " + testing::quoted(flac), &ok);
    ASSERT_TRUE(ok);

    // -O: one tab-separated line per file: File, Loudness, Range, True_Peak, ...
    const std::string out = testing::run("loudgain -q -O " + testing::quoted(flac), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::string line, last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    std::vector<std::string> fields;
    std::istringstream cells(last);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    ASSERT_GE(fields.size(), 5u) << last;
    const double their_lufs = std::stod(fields[1]);
    const double their_peak_dbtp = std::stod(fields[4]);

    const auto ours = measure_loudness(flac).value();
    EXPECT_NEAR(*ours.lufs, their_lufs, 0.05) << c.name;
    EXPECT_NEAR(*ours.peak, their_peak_dbtp, 0.5) << c.name;
  }
}

}  // namespace
}  // namespace tolvar::core::analysis
