#include "core/analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/analysis/decode.h"
#include "core/analysis/sinc_window.h"

namespace tolvar::core::analysis {

using base::Result;

namespace {

double block_loudness(double z) { return 10.0 * std::log10(std::max(z, 1e-20)) - 0.691; }

}  // namespace

LoudnessMeter::LoudnessMeter(std::uint32_t rate, std::uint32_t channels)
    : rate_(rate), channels_(std::max<std::uint32_t>(channels, 1)) {
  // Surround weights only for a 5.1 stream in decoded order: the fourth
  // channel (LFE) does not count and the two surrounds count 1.41 times.
  if (channels_ == 6) {
    weights_ = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
  } else {
    weights_.assign(channels_, 1.0);
  }
  filter_state_.assign(std::size_t{channels_} * 4, 0.0);
  history_.assign(std::size_t{channels_} * 24, 0.0);

  const double r = static_cast<double>(rate_);
  {
    const double k = std::tan(5284.078578647628 / r);
    const double q = 0.7071752369554196;
    const double vh = 1.5848647011308556;
    const double vb = 1.2587209302325617;
    const double a0 = 1.0 + k / q + k * k;
    b0_ = (vh + vb * k / q + k * k) / a0;
    b1_ = 2.0 * (k * k - vh) / a0;
    b2_ = (vh - vb * k / q + k * k) / a0;
    a1_ = 2.0 * (k * k - 1.0) / a0;
    a2_ = (1.0 - k / q + k * k) / a0;
  }
  {
    const double k = std::tan(119.8061151453059 / r);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + k / q + k * k;
    ha1_ = 2.0 * (k * k - 1.0) / a0;
    ha2_ = (1.0 - k / q + k * k) / a0;
  }
  {
    std::array<double, 48> h{};
    for (int i = 0; i < 48; ++i) {
      h[static_cast<std::size_t>(i)] = sinc((i - 23.5) * 0.25) * blackman_harris(i, 47.0);
    }
    for (std::size_t p = 0; p < 4; ++p) {
      double sum = 0.0;
      for (std::size_t k = 0; k < 12; ++k) sum += h[4 * k + p];
      for (std::size_t k = 0; k < 12; ++k) taps_[k][p] = h[4 * k + p] / sum;
    }
  }
  step_len_ = std::max<std::uint64_t>(rate_ / 10, 1);
}

void LoudnessMeter::push(std::span<const float> samples) {
  const std::size_t ch = channels_;
  const std::size_t frames = samples.size() / ch;
  for (std::size_t f = 0; f < frames; ++f) {
    position_ = (position_ + 11) % 12;
    double energy = 0.0;
    for (std::size_t c = 0; c < ch; ++c) {
      const double x = samples[f * ch + c];
      // Each sample is kept twice, twelve apart, so that the last twelve read
      // as one run from the write position.
      double* hist = history_.data() + c * 24;
      hist[position_] = x;
      hist[position_ + 12] = x;
      const double* recent = hist + position_;

      // Four independent sums, each added in the same order as a phase on
      // its own, so the compiler can run them side by side in vector lanes
      // instead of one chain of dependent additions.
      std::array<double, 4> phase_out{};
      for (std::size_t k = 0; k < 12; ++k) {
        const double r = recent[k];
        for (std::size_t p = 0; p < 4; ++p) phase_out[p] += taps_[k][p] * r;
      }
      double peak = peak_;
      for (std::size_t p = 0; p < 4; ++p) {
        const double a = std::abs(phase_out[p]);
        if (a > peak) peak = a;  // a NaN never wins the comparison
      }
      if (std::abs(x) > peak) peak = std::abs(x);
      peak_ = peak;

      double* s = filter_state_.data() + c * 4;
      const double v = b0_ * x + s[0];
      s[0] = b1_ * x - a1_ * v + s[1];
      s[1] = b2_ * x - a2_ * v;
      const double y = v + s[2];
      s[2] = -2.0 * v - ha1_ * y + s[3];
      s[3] = v - ha2_ * y;
      energy += weights_[c] * y * y;
    }
    step_sum_ += energy;
    ++step_frames_;
    ++total_frames_;
    if (step_frames_ == step_len_) {
      step_powers_.push_back(step_sum_ / static_cast<double>(step_frames_));
      step_sum_ = 0.0;
      step_frames_ = 0;
    }
  }
}

Loudness LoudnessMeter::finish() && {
  Loudness out;
  if (peak_ > 0.0) out.peak = static_cast<float>(20.0 * std::log10(peak_));

  std::vector<double> blocks;
  if (step_powers_.size() >= 4) {
    blocks.reserve(step_powers_.size() - 3);
    for (std::size_t j = 0; j + 3 < step_powers_.size(); ++j) {
      blocks.push_back(0.25 * (step_powers_[j] + step_powers_[j + 1] + step_powers_[j + 2] + step_powers_[j + 3]));
    }
  }
  double sum = 0.0;
  std::size_t kept = 0;
  for (double z : blocks) {
    if (block_loudness(z) > -70.0) {
      sum += z;
      ++kept;
    }
  }
  if (kept > 0) {
    const double threshold = block_loudness(sum / static_cast<double>(kept)) - 10.0;
    double gated = 0.0;
    std::size_t count = 0;
    for (double z : blocks) {
      const double l = block_loudness(z);
      if (l > -70.0 && l > threshold) {
        gated += z;
        ++count;
      }
    }
    out.lufs = static_cast<float>(block_loudness(gated / static_cast<double>(std::max<std::size_t>(count, 1))));
  }
  out.secs = static_cast<float>(total_frames_) / static_cast<float>(std::max<std::uint32_t>(rate_, 1));
  return out;
}

Result<Loudness> measure_loudness(const std::filesystem::path& path) {
  auto decoder = TRY(AudioDecoder::open(path));
  std::optional<LoudnessMeter> meter;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  for (;;) {
    auto block = TRY(decoder.next());
    if (!block) break;
    if (!meter) {
      rate = block->rate;
      channels = block->channels;
      meter.emplace(rate, channels);
    } else if (block->rate != rate || block->channels != channels) {
      return base::fail("stream changes rate or channels");
    }
    meter->push(block->samples);
  }
  if (!meter) return base::fail("no samples decoded");
  return std::move(*meter).finish();
}

}  // namespace tolvar::core::analysis
