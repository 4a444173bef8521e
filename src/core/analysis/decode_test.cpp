#include "core/analysis/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/analysis/test_audio.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::analysis {
namespace {

using testing::quoted;
using testing::run;
using ::testing::HasSubstr;

class Decoding : public ::testing::Test {
 protected:
  tolvar::testing::TempDir dir_;

  std::filesystem::path wav(const std::string& name, const std::vector<float>& interleaved, std::uint32_t rate,
                            std::uint16_t channels) {
    auto p = dir_ / name;
    testing::write_wav(p, interleaved, rate, channels);
    return p;
  }

  // Converts a WAV with ffmpeg into another container and codec.
  std::filesystem::path convert(const std::filesystem::path& from, const std::string& name, const std::string& args) {
    auto to = dir_ / name;
    bool ok = false;
    run("ffmpeg -nostdin -loglevel error -y -i " + quoted(from) + " " + args + " " + quoted(to), &ok);
    EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
    return to;
  }
};

TEST_F(Decoding, FoldsChannelsToTheirMean) {
  const auto p = wav("s.wav", {0.5f, 0.1f, -0.25f, 0.75f}, 44100, 2);
  auto audio = probe_audio(p).value();
  EXPECT_EQ(audio.rate, 44100u);
  ASSERT_EQ(audio.samples.size(), 2u);
  EXPECT_FLOAT_EQ(audio.samples[0], 0.3f);
  EXPECT_FLOAT_EQ(audio.samples[1], 0.25f);
}

TEST_F(Decoding, ReadsTheUsualContainersAndCodecs) {
  const auto source = wav("src.wav", testing::on_channels(testing::song(44100, 2.0), 2), 44100, 2);
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"a.flac", "-c:a flac"},          {"a.mp3", "-c:a libmp3lame -b:a 128k"}, {"a.ogg", "-c:a libvorbis"},
      {"a.m4a", "-c:a aac -b:a 128k"},  {"a.aiff", "-c:a pcm_s16be"},          {"a.caf", "-c:a alac"},
      {"a.mka", "-c:a pcm_s24le"},      {"a.wav", "-c:a adpcm_ms"},
  };
  for (const Case& c : cases) {
    const auto file = convert(source, c.name, c.args);
    auto audio = probe_audio(file);
    ASSERT_TRUE(audio) << c.name << ": " << audio.error().chain();
    EXPECT_EQ(audio->rate, 44100u) << c.name;
    // Encoders add priming and padding; the length stays near 2 s.
    EXPECT_NEAR(static_cast<double>(audio->samples.size()), 88200.0, 4096.0) << c.name;
  }
}

TEST_F(Decoding, FailsWithTheNamedErrors) {
  {
    auto r = probe_audio(dir_ / "absent.flac");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "open " + (dir_ / "absent.flac").string());
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_TRUE(r.error().is(std::errc::no_such_file_or_directory));
  }
  {
    const auto empty = dir_ / "empty.mp3";
    std::ofstream(empty).close();
    auto r = probe_audio(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "probe " + empty.string());
    EXPECT_NE(r.error().source(), nullptr);
  }
  {
    const auto text = dir_ / "notes.flac";
    std::ofstream(text) << "not a song at all, only words";
    // The prober takes text for a kind of picture; either way it is no song.
    auto r = probe_audio(text);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), ::testing::AnyOf("probe " + text.string(), "no audio track"));
  }
  {
    const auto video = dir_ / "picture.mkv";
    bool ok = false;
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=16x16:d=1 -c:v ffv1 " + quoted(video), &ok);
    ASSERT_TRUE(ok);
    auto r = probe_audio(video);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no audio track");
  }
  {
    auto r = probe_audio(wav("nothing.wav", {}, 44100, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no samples decoded");
  }
}

TEST_F(Decoding, AFileCutShortDecodesUpToWhereItStops) {
  const auto source = wav("src.wav", testing::song(44100, 4.0), 44100, 1);
  for (const char* name : {"cut.flac", "cut.mp3", "cut.wav"}) {
    const auto file = std::string(name) == "cut.wav" ? source : convert(source, name, "");
    const auto size = std::filesystem::file_size(file);
    const auto cut = dir_ / (std::string("half-") + name);
    std::filesystem::copy_file(file, cut);
    std::filesystem::resize_file(cut, size / 2);
    auto audio = probe_audio(cut);
    ASSERT_TRUE(audio) << name << ": " << audio.error().chain();
    EXPECT_NEAR(static_cast<double>(audio->samples.size()), 88200.0, 12000.0) << name;
  }
}

// Flipped bytes anywhere past the header: decoding either leaves the damaged
// packets out or fails with an error; it never crashes or hangs.
TEST_F(Decoding, DamagedPacketsAreSkippedOrReported) {
  const auto source = wav("src.wav", testing::song(44100, 3.0), 44100, 1);
  const std::pair<const char*, const char*> formats[] = {
      {"d.flac", "-c:a flac"}, {"d.mp3", "-c:a libmp3lame"}, {"d.ogg", "-c:a libvorbis"}, {"d.m4a", "-c:a aac"}};
  std::mt19937 rng(7);
  for (const auto& [name, args] : formats) {
    const auto clean = convert(source, name, args);
    std::string bytes;
    {
      std::ifstream in(clean, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (int round = 0; round < 6; ++round) {
      std::string damaged = bytes;
      std::uniform_int_distribution<std::size_t> at(damaged.size() / 4, damaged.size() - 1);
      for (int k = 0; k < 40; ++k) damaged[at(rng)] ^= static_cast<char>(0xff);
      const auto path = dir_ / (std::to_string(round) + name);
      std::ofstream(path, std::ios::binary) << damaged;
      auto audio = probe_audio(path);
      if (audio) {
        EXPECT_GT(audio->samples.size(), 0u) << name;
        EXPECT_LT(audio->samples.size(), 44100u * 6) << name;
      } else {
        EXPECT_FALSE(audio.error().text().empty()) << name;
      }
    }
  }
}

// Header rates outside the analysable range are refused before any
// planning: a 1 Hz header once made a 1 KB file resample for hours.
TEST_F(Decoding, RatesBelowTheFloorAreRefused) {
  struct Case {
    std::uint32_t rate;
    bool accepted;
  };
  for (const Case c : {Case{1, false}, Case{999, false}, Case{1000, true}, Case{8000, true}, Case{768000, true},
                       Case{768001, false}, Case{2000000000, false}}) {
    const auto p = wav("r" + std::to_string(c.rate) + ".wav", std::vector<float>(2000, 0.25f), c.rate, 1);
    for (auto r : {probe_audio(p), probe_audio_head(p, 120.0)}) {
      EXPECT_EQ(r.has_value(), c.accepted) << c.rate;
      if (!c.accepted && !r) {
        EXPECT_EQ(r.error().text(), "sample rate of " + std::to_string(c.rate) +
                                        (c.rate < 1000 ? " Hz is below the 1000 Hz" : " Hz is above the 768000 Hz") +
                                        " that can be analysed");
      }
    }
  }
}

// A file is probed by its content, not its name: texts that would make the
// demuxer open other files (concat scripts, playlists, session descriptions)
// or read an image sequence never get that far.
TEST_F(Decoding, OnlyAudioContainersAreOpened) {
  const auto sibling = convert(wav("src.wav", testing::song(44100, 2.0), 44100, 1), "s.mp3", "-c:a libmp3lame");
  ASSERT_TRUE(probe_audio(sibling));
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"x.mp3", "ffconcat version 1.0\nfile s.mp3\n"},
      {"list.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\ns.mp3\n#EXT-X-ENDLIST\n"},
      {"dash.flac", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">"
                    "<Period><AdaptationSet><Representation><BaseURL>s.mp3</BaseURL></Representation>"
                    "</AdaptationSet></Period></MPD>\n"},
      {"session.ogg", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 14\n"},
  };
  for (const Case& c : cases) {
    const auto path = dir_ / c.name;
    std::ofstream(path) << c.text;
    auto r = probe_audio(path);
    ASSERT_FALSE(r) << c.name << " decoded as " << r->samples.size() << " samples";
    EXPECT_THAT(r.error().text(), ::testing::AnyOf("probe " + path.string(), "no audio track")) << c.name;
  }
  // An image sequence pattern beside real pictures.
  bool ok = false;
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=8x8:d=0.2 -r 5 " + quoted(dir_ / "img%03d.png"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(probe_audio(dir_ / "img001.png"));
}

// Decoding only the head of a song gives exactly the whole decode's first
// samples; a song shorter than the head comes back whole. Both are sized
// from the container's duration once, not grown by doubling (which would
// leave up to twice the song's room).
TEST_F(Decoding, TheHeadIsThePrefixOfTheWhole) {
  const std::uint32_t rate = 8000;
  const auto p = wav("long.wav", testing::song(rate, 150.0, 5), rate, 1);
  const auto whole = probe_audio(p).value();
  const auto head = probe_audio_head(p, 120.0).value();
  ASSERT_EQ(head.samples.size(), std::size_t{rate} * 120);
  EXPECT_EQ(head.rate, rate);
  EXPECT_TRUE(std::equal(head.samples.begin(), head.samples.end(), whole.samples.begin()));
  EXPECT_LT(whole.samples.capacity(), whole.samples.size() * 6 / 5);
  EXPECT_LE(head.samples.capacity(), head.samples.size() + 65536);
  EXPECT_EQ(probe_audio_head(p, 600.0).value().samples, whole.samples);
}

// A stretch of garbage in the middle of a file costs only the packets it
// hits: most of the song still decodes.
TEST_F(Decoding, ADamagedMiddleStillDecodesMostSamples) {
  const std::size_t frames = 44100 * 20;
  const auto source = wav("src.wav", testing::song(44100, 20.0, 2), 44100, 1);
  const std::pair<const char*, const char*> formats[] = {
      {"m.flac", "-c:a flac"}, {"m.mp3", "-c:a libmp3lame"}, {"m.ogg", "-c:a libvorbis"}, {"m.wav", "-c:a pcm_s16le"}};
  std::mt19937 rng(11);
  for (const auto& [name, args] : formats) {
    const auto clean = convert(source, name, args);
    std::string bytes;
    {
      std::ifstream in(clean, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // 2 % of the file, from its middle on, turned to noise.
    const std::size_t from = bytes.size() / 2;
    for (std::size_t i = from; i < from + bytes.size() / 50; ++i) bytes[i] = static_cast<char>(rng());
    const auto damaged = dir_ / (std::string("damaged-") + name);
    std::ofstream(damaged, std::ios::binary) << bytes;
    auto audio = probe_audio(damaged);
    ASSERT_TRUE(audio) << name << ": " << audio.error().chain();
    // An Ogg page lost costs the most: about a tenth here.
    EXPECT_GT(audio->samples.size(), frames * 85 / 100) << name;
    EXPECT_LT(audio->samples.size(), frames * 11 / 10) << name;
  }
}

TEST_F(Decoding, TheStreamingDecoderHandsOutInterleavedFrames) {
  std::vector<float> stereo;
  for (int i = 0; i < 1000; ++i) {
    stereo.push_back(0.25f);
    stereo.push_back(-0.5f);
  }
  auto decoder = AudioDecoder::open(wav("st.wav", stereo, 48000, 2)).value();
  std::size_t frames = 0;
  while (auto block = decoder.next().value()) {
    EXPECT_EQ(block->channels, 2u);
    EXPECT_EQ(block->rate, 48000u);
    ASSERT_EQ(block->samples.size(), block->frames * 2);
    EXPECT_FLOAT_EQ(block->samples[0], 0.25f);
    EXPECT_FLOAT_EQ(block->samples[1], -0.5f);
    frames += block->frames;
  }
  EXPECT_EQ(frames, 1000u);
}

}  // namespace
}  // namespace tolvar::core::analysis

namespace tolvar::core::analysis {
namespace {

// Every frame holds its own number, so a sample tells where the stream is.
std::vector<float> numbered_frames(std::size_t frames, std::size_t channels) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      out[f * channels + c] = static_cast<float>(static_cast<int>((f * 7 + c) % 30000) - 15000) / 32768.0f;
    }
  }
  return out;
}

TEST_F(Decoding, ReportsItsFormatAndLengthAndSeeksToTheExactFrame) {
  constexpr std::size_t kFrames = 3 * 44100 + 123;
  const auto samples = numbered_frames(kFrames, 2);
  const auto source = dir_ / "n.wav";
  testing::write_wav(source, samples, 44100, 2, testing::WavFormat::Pcm16);
  const std::filesystem::path files[] = {source, convert(source, "n.flac", "-c:a flac")};
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto decoder = AudioDecoder::open(file).value();
    EXPECT_EQ(decoder.format().rate, 44100u);
    EXPECT_EQ(decoder.format().channels, 2u);
    EXPECT_EQ(decoder.duration_frames(), std::optional<std::uint64_t>(kFrames));
    // Forward, back to the start, into the middle of a block and near the end.
    for (std::uint64_t target : {std::uint64_t{70000}, std::uint64_t{0}, std::uint64_t{4097}, std::uint64_t{44100 * 3},
                                 std::uint64_t{kFrames - 1}, std::uint64_t{1}}) {
      SCOPED_TRACE(target);
      ASSERT_TRUE(decoder.seek(target));
      auto block = decoder.next().value();
      ASSERT_TRUE(block.has_value());
      ASSERT_GE(block->frames, 1u);
      const std::size_t n = std::min<std::size_t>(block->frames, 64);
      for (std::size_t i = 0; i < n * 2; ++i) {
        EXPECT_FLOAT_EQ(block->samples[i], std::round(samples[target * 2 + i] * 32767.0f) / 32768.0f) << i;
      }
    }
    ASSERT_TRUE(decoder.seek(kFrames - 10));
    std::size_t rest = 0;
    while (auto b = decoder.next().value()) rest += b->frames;
    EXPECT_EQ(rest, 10u);
  }
}

}  // namespace
}  // namespace tolvar::core::analysis
