#include "engine/playback/tap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/analysis/fft.h"

namespace tolvar::engine::playback {

namespace {

std::unique_ptr<std::atomic<float>[]> zeroed_ring(std::size_t n) {
  auto ring = std::make_unique<std::atomic<float>[]>(n);
  for (std::size_t i = 0; i < n; ++i) ring[i].store(0.0f, std::memory_order_relaxed);
  return ring;
}

constexpr std::array<std::array<std::size_t, 2>, BandAnalyser::kGroups> kOnsetGroups{
    {{0, 8}, {6, 14}, {12, 20}, {20, 34}, {34, 48}}};

}  // namespace

SignalTap::SignalTap()
    : mono_(zeroed_ring(kMonoFrames)), left_(zeroed_ring(kStereoFrames)), right_(zeroed_ring(kStereoFrames)) {}

BandAnalyser::BandAnalyser() : fft_(std::make_unique<core::analysis::RealFft>(kSize)) {
  for (std::size_t i = 0; i < kSize; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSize));
  }
  beat_age.fill(99.0f);
}

BandAnalyser::~BandAnalyser() = default;

void BandAnalyser::tap_bands(const SignalTap& tap, bool fresh, float dt) {
  std::array<float, kBands> raw{};
  if (!fresh) {
    const float decay = std::exp(-6.0f * dt);
    for (float& w : wave) w *= decay;
    analyse(raw.data(), false, dt);
    return;
  }

  const std::uint64_t written = tap.written();
  const std::uint64_t first = written - kSize;  // wraps like the ring's index does
  for (std::size_t i = 0; i < kSize; ++i) buffer_[i] = tap.mono_at(first + i);
  const float rate = static_cast<float>(tap.sample_rate());

  // The waveform starts at the first upward zero crossing, so it stands still
  // on a steady tone.
  std::size_t t = 0;
  for (std::size_t i = 0; i + 1 < kSize / 2 + 1 && i + 1 < 1024; ++i) {
    if (buffer_[i] < 0.0f && buffer_[i + 1] >= 0.0f) {
      t = i + 1;
      break;
    }
  }
  const float follow = 1.0f - std::exp(-25.0f * dt);
  for (std::size_t k = 0; k < kWave; ++k) wave[k] += (buffer_[t + 8 * k] - wave[k]) * follow;

  auto input = fft_->input();
  for (std::size_t i = 0; i < kSize; ++i) input[i] = static_cast<double>(buffer_[i] * window_[i]);
  fft_->run();
  const auto spectrum = fft_->spectrum();

  const float bin = std::max(rate, 8000.0f) / static_cast<float>(kSize);
  for (std::size_t i = 0; i < kBands; ++i) {
    const float f_lo = 40.0f * std::pow(400.0f, static_cast<float>(i) / kBands);
    const float f_hi = 40.0f * std::pow(400.0f, static_cast<float>(i + 1) / kBands);
    const std::size_t j = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(f_lo / bin)));
    const std::size_t end =
        std::min<std::size_t>(kSize / 2 + 1, std::max(static_cast<std::size_t>(std::floor(f_hi / bin)), j + 1));
    const std::size_t start = std::min(end - 1, j);
    float db = -120.0f;
    if (start < end) {
      double m = 0.0;
      for (std::size_t k = start; k < end; ++k) m = std::max(m, std::norm(spectrum[k]));
      const float a = static_cast<float>(std::sqrt(m)) / 512.0f;
      db = 20.0f * std::log10(std::max(a, 1e-6f));
    }
    raw[i] = std::clamp((3.0f * std::log2(f_lo / 500.0f) + db + 52.0f) / 48.0f, 0.0f, 1.0f);
  }
  analyse(raw.data(), true, dt);
}

void BandAnalyser::analyse(const float* raw, bool with_samples, float dt) {
  const float rise = std::exp(-30.0f * dt);
  const float fall = std::exp(-6.0f * dt);
  for (std::size_t i = 0; i < kBands; ++i) bands[i] += (raw[i] - bands[i]) * (1.0f - (bands[i] < raw[i] ? rise : fall));

  auto sum = [&](std::size_t lo, std::size_t hi) {
    float s = 0.0f;
    for (std::size_t i = lo; i < hi; ++i) s += bands[i];
    return s;
  };
  bass = sum(0, 15) / 15.0f;
  mid = sum(15, 37) / 22.0f;
  treble = sum(37, 48) / 11.0f;
  const float total = sum(0, kBands);
  level = total / static_cast<float>(kBands);

  bass_slow += (bass - bass_slow) * (1.0f - std::exp(-1.5f * dt));
  const float k = std::clamp(4.0f * (bass - bass_slow), 0.0f, 1.0f);
  kick = k <= kick ? kick * std::exp(-5.0f * dt) : k;

  const float env_decay = std::exp(-7.0f * dt);
  if (with_samples) {
    const float previous_onset0 = onset[0];
    for (std::size_t g = 0; g < kGroups; ++g) {
      float o = 0.0f;
      if (has_peaks) {
        const auto [lo, hi] = kOnsetGroups[g];
        float flux = 0.0f;
        for (std::size_t i = lo; i < hi; ++i) flux += std::max(raw[i] - peaks[i], 0.0f);
        flux /= static_cast<float>(hi - lo);
        o = std::clamp((flux - 1.5f * onset_avg[g] - 0.01f) * 10.0f, 0.0f, 1.0f);
        onset_avg[g] += (flux - onset_avg[g]) * (1.0f - std::exp(-2.0f * dt));
      }
      onset[g] = o;
      onset_env[g] = std::max(onset_env[g] * env_decay, o);
    }

    const float o = onset[0];
    if (o < 0.15f) beat_armed = true;
    if (o >= 0.35f && previous_onset0 < 0.35f && beat_armed && beat_age[0] >= 0.12f) {
      beat_armed = false;
      for (std::size_t b = kBeats - 1; b > 0; --b) {
        beat_age[b] = beat_age[b - 1];
        beat_strength[b] = beat_strength[b - 1];
      }
      beat_age[0] = 0.0f;
      beat_strength[0] = o;
    } else if (beat_age[0] < 0.05f) {
      beat_strength[0] = std::max(beat_strength[0], o);
    }

    for (std::size_t i = 0; i < kBands; ++i) peaks[i] = std::max((has_peaks ? peaks[i] : 0.0f) - 1.5f * dt, raw[i]);
    has_peaks = true;
    for (float& age : beat_age) age = std::min(age + dt, 99.0f);
  } else {
    onset.fill(0.0f);
    for (float& e : onset_env) e = std::max(e * env_decay, 0.0f);
  }

  if (total > 1e-4f) {
    float weighted = 0.0f;
    for (std::size_t i = 0; i < kBands; ++i) weighted += static_cast<float>(i) * bands[i];
    const float c = weighted / total / 47.0f;
    centroid += (c - centroid) * (1.0f - std::exp(-2.0f * dt));
  }
  level_slow += (level - level_slow) * (1.0f - std::exp(-0.25f * dt));
}

}  // namespace tolvar::engine::playback
