#pragma once
// Integrated loudness and true peak of a file for playback normalisation,
// after ITU-R BS.1770, measured channel by channel at the file's own rate.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace tolvar::core::analysis {

// Stored with every `loudness` row; a row with another tag is measured again.
inline constexpr const char* LOUDNESS_VERSION = "l1";

struct Loudness {
  std::optional<float> lufs;  // absent when no 400 ms block passes the −70 gate
  std::optional<float> peak;  // dBTP; absent for a peak of 0
  float secs = 0.0f;
};

class LoudnessMeter {
 public:
  LoudnessMeter(std::uint32_t rate, std::uint32_t channels);

  // Interleaved samples of whole frames; a trailing partial frame is ignored.
  void push(std::span<const float> samples);
  Loudness finish() &&;

 private:
  std::uint32_t rate_;
  std::uint32_t channels_;
  std::vector<double> weights_;
  std::vector<double> filter_state_;  // 4 per channel
  std::vector<double> history_;       // 2 × 12 per channel
  std::size_t position_ = 0;
  // The four interpolation phases side by side, tap by tap: taps_[k][p] is
  // tap k of phase p, so one pass over the history computes all four.
  std::array<std::array<double, 4>, 12> taps_{};
  double b0_, b1_, b2_, a1_, a2_;  // pre-filter
  double ha1_, ha2_;                // high-pass; numerator 1, −2, 1
  double peak_ = 0.0;
  double step_sum_ = 0.0;
  std::uint64_t step_frames_ = 0;
  std::uint64_t step_len_;
  std::uint64_t total_frames_ = 0;
  std::vector<double> step_powers_;
};

// Decodes the file and measures it. Errors: those of opening and decoding,
// "stream changes rate or channels" and "no samples decoded".
base::Result<Loudness> measure_loudness(const std::filesystem::path& path);

}  // namespace tolvar::core::analysis
