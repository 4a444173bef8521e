#pragma once
// The signal tap: the music as it leaves the equaliser, kept in rings for the
// visualiser and the galaxy's pulse, and the analyser that turns the newest
// samples into smoothed band levels, a waveform and kick, onset and beat
// values. The audio thread writes the rings without a lock; readers copy
// while it writes and tolerate a frame being overwritten.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace tolvar::core::analysis {
class RealFft;
}

namespace tolvar::engine::playback {

class SignalTap {
 public:
  static constexpr std::size_t kMonoFrames = 8192;
  static constexpr std::size_t kStereoFrames = 65536;

  SignalTap();
  SignalTap(const SignalTap&) = delete;
  SignalTap& operator=(const SignalTap&) = delete;

  // One output frame: the mean of its channels, channel 0 and channel 1.
  void push(float mono, float left, float right) {
    const std::uint64_t n = written_.load(std::memory_order_relaxed);
    mono_[n % kMonoFrames].store(mono, std::memory_order_relaxed);
    left_[n % kStereoFrames].store(left, std::memory_order_relaxed);
    right_[n % kStereoFrames].store(right, std::memory_order_relaxed);
    written_.store(n + 1, std::memory_order_release);
  }

  std::uint64_t written() const { return written_.load(std::memory_order_acquire); }
  float mono_at(std::uint64_t frame) const { return mono_[frame % kMonoFrames].load(std::memory_order_relaxed); }
  float left_at(std::uint64_t frame) const { return left_[frame % kStereoFrames].load(std::memory_order_relaxed); }
  float right_at(std::uint64_t frame) const { return right_[frame % kStereoFrames].load(std::memory_order_relaxed); }

  std::uint32_t sample_rate() const { return sample_rate_.load(std::memory_order_relaxed); }
  void set_sample_rate(std::uint32_t rate) { sample_rate_.store(rate, std::memory_order_relaxed); }
  bool wanted() const { return wanted_.load(std::memory_order_relaxed); }
  void set_wanted(bool on) { wanted_.store(on, std::memory_order_relaxed); }

 private:
  std::unique_ptr<std::atomic<float>[]> mono_, left_, right_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint32_t> sample_rate_{44100};
  std::atomic<bool> wanted_{false};
};

// One reader's analysis state; all buffers are made with it.
class BandAnalyser {
 public:
  static constexpr std::size_t kSize = 2048;
  static constexpr std::size_t kBands = 48;
  static constexpr std::size_t kWave = 128;
  static constexpr std::size_t kGroups = 5;
  static constexpr std::size_t kBeats = 4;

  BandAnalyser();
  ~BandAnalyser();
  BandAnalyser(const BandAnalyser&) = delete;
  BandAnalyser& operator=(const BandAnalyser&) = delete;

  // Analyses the newest samples of the tap (fresh), or lets every output
  // decay (not fresh). dt is the time since the previous call, in seconds.
  void tap_bands(const SignalTap& tap, bool fresh, float dt);

  std::array<float, kBands> bands{};
  std::array<float, kWave> wave{};
  float bass = 0, mid = 0, treble = 0, level = 0;
  float kick = 0;
  std::array<float, kGroups> onset{};
  std::array<float, kGroups> onset_env{};
  std::array<float, kBeats> beat_age{};
  std::array<float, kBeats> beat_strength{};
  float centroid = 0;
  float level_slow = 0;

  // Inputs of the analysis, kept for the next call.
  std::array<float, kBands> peaks{};
  bool has_peaks = false;
  float bass_slow = 0;
  std::array<float, kGroups> onset_avg{};
  bool beat_armed = true;

 private:
  void analyse(const float* raw, bool with_samples, float dt);

  std::array<float, kSize> buffer_{};
  std::array<float, kSize> window_{};
  std::unique_ptr<core::analysis::RealFft> fft_;
};

}  // namespace tolvar::engine::playback
