#include "core/analysis/fingerprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>

#include "core/analysis/test_audio.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::analysis {
namespace {

using ::testing::ElementsAreArray;
using testing::quoted;
using testing::run;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::uint32_t> parse_raw(const std::string& text) {
  std::vector<std::uint32_t> out;
  std::istringstream in(text);
  for (std::string cell; std::getline(in, cell, ',');) out.push_back(static_cast<std::uint32_t>(std::stoul(cell)));
  return out;
}

std::vector<std::uint32_t> random_items(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> out(n);
  for (auto& v : out) v = rng();
  return out;
}

class FingerprintTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::have_tool("fpcalc")) << "fpcalc comes with libchromaprint-tools"; }
  tolvar::testing::TempDir dir_;
};

// fpcalc's own items, compressed by us, give fpcalc's own text byte for byte,
// and our decoder turns that text back into the items. (fpcalc exits with 3
// after complaining about the end of the file, so only its output counts.)
TEST_F(FingerprintTool, CompressedTextIsChromaprintsOwn) {
  for (std::uint32_t seed : {1u, 2u, 9u}) {
    const auto path = dir_ / ("song" + std::to_string(seed) + ".wav");
    testing::write_wav(path, testing::song(44100, 25.0, seed), 44100, 1, testing::WavFormat::Pcm16);
    const auto raw = parse_raw(trimmed(run("fpcalc -raw -plain " + quoted(path))));
    ASSERT_GT(raw.size(), 100u);
    const std::string text = trimmed(run("fpcalc -plain " + quoted(path)));
    EXPECT_EQ(encode_fingerprint(raw), text);
    EXPECT_THAT(decode_fingerprint(text).value(), ElementsAreArray(raw));
  }
}

// Songs at several rates, channel counts and codecs: our fingerprint stays
// nearly identical to the reference tool's.
TEST_F(FingerprintTool, OurFingerprintMatchesFpcalcs) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    const char* name;
    const char* args;  // ffmpeg's, to make `name` from the WAV; none keeps the WAV
  };
  const Case cases[] = {
      {44100, 1, "mono.wav", nullptr},       {44100, 2, "stereo.flac", "-c:a flac"},
      {48000, 2, "song.mp3", "-c:a libmp3lame -b:a 192k"}, {22050, 1, "low.wav", nullptr},
      {11025, 1, "working-rate.wav", nullptr}, {96000, 2, "high.flac", "-c:a flac"},
      {32000, 2, "song.ogg", "-c:a libvorbis"},
  };
  std::uint32_t seed = 4;
  for (const Case& c : cases) {
    const auto wav = dir_ / (std::string(c.name) + ".wav");
    auto left = testing::song(c.rate, 40.0, seed++);
    std::vector<float> samples = left;
    if (c.channels == 2) {
      const auto right = testing::song(c.rate, 40.0, seed++);
      samples.resize(left.size() * 2);
      for (std::size_t i = 0; i < left.size(); ++i) {
        samples[2 * i] = left[i];
        samples[2 * i + 1] = right[i];
      }
    }
    testing::write_wav(wav, samples, c.rate, c.channels, testing::WavFormat::Pcm16);
    auto path = wav;
    if (c.args != nullptr) {
      path = dir_ / c.name;
      bool ok = false;
      run("ffmpeg -nostdin -loglevel error -y -i " + quoted(wav) + " " + c.args + " " + quoted(path), &ok);
      ASSERT_TRUE(ok) << c.name;
    }
    const std::string theirs = trimmed(run("fpcalc -plain " + quoted(path)));
    ASSERT_FALSE(theirs.empty()) << c.name;
    const auto ours = fingerprint_file(probe_audio(path).value()).value();
    EXPECT_NEAR(ours.duration_s, 40.0, 0.1) << c.name;
    const auto similarity = fingerprints_match(ours.encoded, theirs);
    ASSERT_TRUE(similarity) << c.name;
    EXPECT_GE(*similarity, 0.99f) << c.name;
  }
}

TEST(Fingerprint, HearsOnlyTheFirstTwoMinutes) {
  const std::uint32_t rate = 11025;
  DecodedAudio whole{testing::song(rate, 600.0, 6), rate};
  DecodedAudio head{std::vector<float>(whole.samples.begin(), whole.samples.begin() + rate * 120), rate};
  const auto a = fingerprint_file(whole).value();
  const auto b = fingerprint_file(head).value();
  EXPECT_DOUBLE_EQ(a.duration_s, 600.0);
  EXPECT_EQ(a.raw, b.raw);
  EXPECT_EQ(a.encoded, b.encoded);
}

// Decoding only the head gives the whole decode's fingerprint.
TEST(Fingerprint, TheHeadOfAFileGivesTheWholeFilesFingerprint) {
  tolvar::testing::TempDir dir;
  const std::uint32_t rate = 11025;
  const auto path = dir / "long.wav";
  testing::write_wav(path, testing::song(rate, 130.0, 3), rate, 1, testing::WavFormat::Pcm16);
  const auto whole = fingerprint_file(probe_audio(path).value()).value();
  const auto head = fingerprint_head(path).value();
  EXPECT_EQ(head.encoded, whole.encoded);
  EXPECT_DOUBLE_EQ(head.duration_s, 120.0);
  EXPECT_FALSE(fingerprint_head(dir / "absent.mp3"));
}

TEST(Fingerprint, SamplesBeyondFullScaleAreClipped) {
  const std::uint32_t rate = 44100;
  auto loud = testing::song(rate, 12.0, 8);
  for (auto& v : loud) v *= 6.0f;  // well past ±1
  auto clipped = loud;
  for (auto& v : clipped) v = std::clamp(v, -1.0f, 1.0f);
  EXPECT_EQ(fingerprint_file({loud, rate}).value().raw, fingerprint_file({clipped, rate}).value().raw);
}

// A NaN sample is silence to the fingerprinter, not whatever its conversion
// to 16 bits happens to give.
TEST(Fingerprint, NanSamplesCountAsSilence) {
  const std::uint32_t rate = 44100;
  auto with_nans = testing::song(rate, 12.0, 5);
  auto with_zeros = with_nans;
  for (std::size_t i = rate * 3; i < rate * 6; ++i) {
    with_nans[i] = std::numeric_limits<float>::quiet_NaN();
    with_zeros[i] = 0.0f;
  }
  const auto a = fingerprint_file({with_nans, rate}).value();
  ASSERT_FALSE(a.raw.empty());
  EXPECT_EQ(a.raw, fingerprint_file({with_zeros, rate}).value().raw);
}

// Rates outside what is analysed are refused before any resampler is made:
// a header's two gigahertz once had one build gigabytes of filter.
TEST(Fingerprint, RatesOutsideTheAnalysedRangeAreRefused) {
  struct Case {
    std::uint32_t rate;
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {999, "chromaprint start: sample rate of 999 Hz is below the 1000 Hz that can be analysed"},
      {768001, "chromaprint start: sample rate of 768001 Hz is above the 768000 Hz that can be analysed"},
      {2000000000, "chromaprint start: sample rate of 2000000000 Hz is above the 768000 Hz that can be analysed"},
      // The fingerprinter's own floor is exclusive.
      {1000, "chromaprint start: a sample rate of 1000 Hz was refused"},
      {1001, nullptr},
      {768000, nullptr},
  };
  for (const Case& c : cases) {
    auto r = fingerprint_file({std::vector<float>(20000, 0.1f), c.rate});
    EXPECT_EQ(r.has_value(), c.error == nullptr) << c.rate;
    if (!r && c.error != nullptr) {
      EXPECT_EQ(r.error().text(), c.error);
    } else if (!r) {
      ADD_FAILURE() << c.rate << ": " << r.error().chain();
    }
  }
}

TEST(Fingerprint, ASongTooShortGivesOnlyTheHeader) {
  const auto fp = fingerprint_file({std::vector<float>(100, 0.1f), 44100}).value();
  EXPECT_TRUE(fp.raw.empty());
  EXPECT_EQ(fp.encoded, "AQAAAA");
  EXPECT_THAT(decode_fingerprint(fp.encoded).value(), ::testing::IsEmpty());
}

TEST(FingerprintText, RoundTripsWhateverTheItems) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    auto items = random_items(seed * 17, seed);
    if (seed % 3 == 0) {
      for (auto& v : items) v &= 0x80000001u;  // far-apart bits: many exceptions
    }
    EXPECT_THAT(decode_fingerprint(encode_fingerprint(items)).value(), ElementsAreArray(items));
  }
}

TEST(FingerprintText, ToleratesPaddingAndBlanksAndRejectsDamage) {
  const auto items = random_items(60, 3);
  const std::string text = encode_fingerprint(items);
  EXPECT_THAT(decode_fingerprint(text + "==").value(), ElementsAreArray(items));
  EXPECT_THAT(decode_fingerprint("  \n" + text + " \t").value(), ElementsAreArray(items));

  EXPECT_FALSE(decode_fingerprint("AQAA"));                  // three bytes
  EXPECT_FALSE(decode_fingerprint(""));
  EXPECT_FALSE(decode_fingerprint(text.substr(0, text.size() / 2)));  // announces more than it holds
  EXPECT_FALSE(decode_fingerprint("AQAAAQ+/"));              // not the URL-safe alphabet
  // One item whose only step is 7 plus an exception: 7 + 24 lands on bit 31,
  // 7 + 31 would be past bit 32.
  EXPECT_THAT(decode_fingerprint("AQAAAQcY").value(), ElementsAreArray({1u << 30}));
  EXPECT_FALSE(decode_fingerprint("AQAAAQcf"));
}

TEST(FingerprintSimilarity, ComparesOverShifts) {
  const auto a = random_items(100, 11);
  const std::string text = encode_fingerprint(a);
  EXPECT_EQ(fingerprints_match(text, text), 1.0f);

  const std::vector<std::uint32_t> later(a.begin() + 5, a.end());
  EXPECT_EQ(fingerprints_match(text, encode_fingerprint(later)), 1.0f);
  EXPECT_EQ(fingerprints_match(encode_fingerprint(later), text), 1.0f);

  std::vector<std::uint32_t> inverted = a;
  for (auto& v : inverted) v = ~v;
  // Every bit differs at shift 0; other shifts of random items sit near 0.5.
  const auto opposite = fingerprints_match(text, encode_fingerprint(inverted));
  ASSERT_TRUE(opposite);
  EXPECT_LT(*opposite, 0.6f);
  const std::vector<std::uint32_t> zeros(60, 0u), ones(60, 0xffffffffu);
  EXPECT_EQ(fingerprints_match(encode_fingerprint(zeros), encode_fingerprint(ones)), 0.0f);

  const auto short_a = encode_fingerprint(random_items(40, 1));
  EXPECT_FALSE(fingerprints_match(short_a, short_a));
  EXPECT_FALSE(fingerprints_match(text, "not a fingerprint"));
}

}  // namespace
}  // namespace tolvar::core::analysis
