#include "platform/alsa/alsa_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/alsa/fake_host.h"
#include "platform/alsa/testing/alsa_child.h"

namespace tolvar::platform::alsa {
namespace {

using testing_support::child_dir;

// Frames whose every sample tells where it came from.
class RampSource final : public AudioSource {
 public:
  RampSource(std::uint32_t rate, std::uint32_t channels, std::uint64_t frames, float offset = 0.0f)
      : rate_(rate), channels_(channels), frames_(frames), offset_(offset) {}
  static float value(std::uint64_t sample, float offset) { return offset + static_cast<float>(sample % 1000) / 2000.0f; }
  std::uint32_t channels() const override { return channels_; }
  std::uint32_t rate() const override { return rate_; }
  std::size_t read(std::span<float> out) override {
    const std::size_t n = std::min<std::uint64_t>(out.size() / channels_, frames_ - at_);
    for (std::size_t i = 0; i < n * channels_; ++i) out[i] = value(at_ * channels_ + i, offset_);
    at_ += n;
    return n;
  }
  base::Result<void> seek(double seconds) override {
    at_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(seconds * rate_)), frames_);
    return {};
  }

 private:
  std::uint32_t rate_, channels_;
  std::uint64_t frames_, at_ = 0;
  float offset_;
};

// Pauses its sink from the output thread once it has handed out `at` frames,
// as a user's pause lands in the middle of a song.
class PausingSource final : public AudioSource {
 public:
  PausingSource(RampSource ramp, std::uint64_t at, Sink* sink) : ramp_(std::move(ramp)), at_(at), sink_(sink) {}
  std::uint32_t channels() const override { return ramp_.channels(); }
  std::uint32_t rate() const override { return ramp_.rate(); }
  std::size_t read(std::span<float> out) override {
    const std::size_t n = ramp_.read(out);
    handed_ += n;
    if (!paused_ && handed_ >= at_) {
      paused_ = true;
      sink_->pause();
    }
    return n;
  }
  base::Result<void> seek(double seconds) override {
    handed_ = static_cast<std::uint64_t>(std::llround(seconds * rate()));
    return ramp_.seek(seconds);
  }

 private:
  RampSource ramp_;
  std::uint64_t at_, handed_ = 0;
  bool paused_ = false;
  Sink* sink_;
};

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// The output thread is real here; wait for it, but never for ever.
bool wait_until_empty(Sink& sink) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sink.empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AlsaHost, RealAlsaThroughFileDevices) {
  testing_support::ChildFolder dir;
  ASSERT_FALSE(dir.path().empty());
  testing_support::write_alsa_config(dir.path());
  EXPECT_EQ(testing_support::run_child(dir.path(), "AlsaChild.*"), 0);
}

TEST(AlsaChild, ListsHintedOutputsWithJoinedDescriptions) {
  if (child_dir().empty()) GTEST_SKIP() << "runs inside RealAlsaThroughFileDevices";
  auto host = make_alsa_host();
  auto devices = host->output_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  auto find = [&](const std::string& id) -> std::optional<std::string> {
    for (const auto& d : *devices) {
      if (d.id == id) return d.name;
    }
    return std::nullopt;
  };
  EXPECT_EQ(find("tolvar_a"), "Speaker A Front");
  EXPECT_EQ(find("tolvar_b"), "Speaker B");
  EXPECT_EQ(find("tolvar_card7"), "Card Seven");
  auto fallback = host->default_output_device();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->id, "default");
}

TEST(AlsaChild, HardwareThatIsMissingWontOpen) {
  if (child_dir().empty()) GTEST_SKIP() << "runs inside RealAlsaThroughFileDevices";
  auto host = make_alsa_host();
  auto stream = host->open_stream("tolvar_card7", {});
  ASSERT_FALSE(stream.has_value());
  EXPECT_FALSE(stream.error().text().empty());
}

// Two songs of one format, then one of another: every frame reaches the
// device once, in order, scaled by the volume; the tail of each is whole.
TEST(AlsaChild, EveryFrameReachesTheDeviceAcrossFormatChanges) {
  if (child_dir().empty()) GTEST_SKIP() << "runs inside RealAlsaThroughFileDevices";
  auto host = make_alsa_host();
  {
    auto stream = host->open_stream("tolvar_a", {});
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    auto sink = (*stream)->sink();
    sink->set_volume(0.5f);
    sink->append(std::make_unique<RampSource>(44100, 2, 10007));
    sink->append(std::make_unique<RampSource>(44100, 2, 333, 0.25f));
    ASSERT_TRUE(wait_until_empty(*sink));
    sink->append(std::make_unique<RampSource>(48000, 1, 5000, -0.5f));
    ASSERT_TRUE(wait_until_empty(*sink));
  }
  const auto out = read_floats(child_dir() / "a.raw");
  ASSERT_EQ(out.size(), 10007u * 2 + 333 * 2 + 5000);
  std::size_t i = 0;
  for (std::uint64_t s = 0; s < 10007 * 2; ++s, ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * RampSource::value(s, 0.0f)) << i;
  for (std::uint64_t s = 0; s < 333 * 2; ++s, ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * RampSource::value(s, 0.25f)) << i;
  for (std::uint64_t s = 0; s < 5000; ++s, ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * RampSource::value(s, -0.5f)) << i;
}

// A stop drops what is queued; the sink is empty at once and takes new songs.
TEST(AlsaChild, StopEmptiesAndTheNextSongPlaysWhole) {
  if (child_dir().empty()) GTEST_SKIP() << "runs inside RealAlsaThroughFileDevices";
  auto host = make_alsa_host();
  {
    auto stream = host->open_stream("tolvar_b", {});
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    auto sink = (*stream)->sink();
    sink->pause();
    sink->append(std::make_unique<RampSource>(44100, 2, 100000, 0.1f));
    EXPECT_FALSE(sink->empty());
    sink->stop();
    EXPECT_TRUE(sink->empty());
    sink->play();
    sink->append(std::make_unique<RampSource>(22050, 2, 777));
    ASSERT_TRUE(wait_until_empty(*sink));
  }
  const auto out = read_floats(child_dir() / "b.raw");
  ASSERT_EQ(out.size(), 777u * 2);
  for (std::size_t s = 0; s < out.size(); ++s) ASSERT_FLOAT_EQ(out[s], RampSource::value(s, 0.0f));
}

// A song moved to another output is appended, sought and maybe paused at
// once: the seek must find it even before the output thread took it.
TEST(AlsaChild, ASeekRightAfterAppendStartsThereAndPlaysTheRestWhole) {
  if (child_dir().empty()) GTEST_SKIP() << "runs inside RealAlsaThroughFileDevices";
  auto host = make_alsa_host();
  {
    auto stream = host->open_stream("tolvar_c", {});
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    auto sink = (*stream)->sink();
    sink->pause();
    sink->append(std::make_unique<RampSource>(1000, 2, 5000));
    ASSERT_TRUE(sink->try_seek(std::chrono::seconds(2)).has_value());
    EXPECT_EQ(sink->position(), std::chrono::seconds(2));
    EXPECT_FALSE(sink->empty());
    sink->play();
    ASSERT_TRUE(wait_until_empty(*sink));
    EXPECT_FALSE(sink->try_seek(std::chrono::seconds(1)).has_value()) << "nothing left to seek in";
  }
  const auto out = read_floats(child_dir() / "c.raw");
  ASSERT_EQ(out.size(), 3000u * 2);
  for (std::size_t s = 0; s < out.size(); ++s) ASSERT_FLOAT_EQ(out[s], RampSource::value(2000 * 2 + s, 0.0f)) << s;
}

// Paused mid-song on the output thread, resumed by the test: every frame is
// heard once, whichever way the device pauses.
TEST(AlsaChild, PauseAndResumeLoseAndRepeatNothing) {
  if (child_dir().empty()) GTEST_SKIP() << "runs inside RealAlsaThroughFileDevices";
  auto host = make_alsa_host();
  {
    auto stream = host->open_stream("tolvar_d", {});
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    auto sink = (*stream)->sink();
    sink->append(std::make_unique<PausingSource>(RampSource(44100, 2, 40000), 9000, sink.get()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sink->is_paused() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(sink->is_paused());
    EXPECT_FALSE(sink->empty());
    sink->play();
    ASSERT_TRUE(wait_until_empty(*sink));
  }
  const auto out = read_floats(child_dir() / "d.raw");
  ASSERT_EQ(out.size(), 40000u * 2);
  for (std::size_t s = 0; s < out.size(); ++s) ASSERT_FLOAT_EQ(out[s], RampSource::value(s, 0.0f)) << s;
}

TEST(FakeHost, PositionMovesOnlyWhenPulledAndSeeksMoveIt) {
  FakeHost host;
  host.fail_open("bad", "no such device");
  EXPECT_FALSE(host.open_stream("bad", {}).has_value());
  int lost = 0;
  auto stream = host.open_stream("good", [&](StreamError e) { lost += e == StreamError::DeviceLost; });
  ASSERT_TRUE(stream.has_value());
  auto sink = (*stream)->sink();
  sink->append(std::make_unique<RampSource>(1000, 2, 3000));
  EXPECT_EQ(sink->position(), std::chrono::nanoseconds(0));
  host.last_sink()->pull(500);
  EXPECT_EQ(sink->position(), std::chrono::milliseconds(500));
  ASSERT_TRUE(sink->try_seek(std::chrono::seconds(2)).has_value());
  EXPECT_EQ(sink->position(), std::chrono::seconds(2));
  EXPECT_EQ(host.last_sink()->pull_all().size(), 2000u);
  EXPECT_TRUE(sink->empty());
  host.last_sink()->fire(StreamError::DeviceLost);
  EXPECT_EQ(lost, 1);
  stream->reset();
  EXPECT_TRUE(host.last_sink()->closed());
}

}  // namespace
}  // namespace tolvar::platform::alsa
