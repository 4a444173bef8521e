#include "core/analysis/features.h"
#include "core/analysis/biquad.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tolvar::core::analysis {

namespace {

Biquad high_shelf(double rate) {
  const double w0 = 9424.77796076938 / rate;
  const double A = 1.2589254117941673;
  const double c = std::cos(w0);
  const double s = std::sin(w0);
  const double g = 2.244036908603927 * s / 1.414213562373095;
  const double a0 = (A + 1) - (A - 1) * c + g;
  return {A * ((A + 1) + (A - 1) * c + g) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
          A * ((A + 1) + (A - 1) * c - g) / a0, 2 * ((A - 1) - (A + 1) * c) / a0, ((A + 1) - (A - 1) * c - g) / a0};
}

Biquad high_pass_38(double rate) {
  const double w0 = 238.76104167282426 / rate;
  const double alpha = std::sin(w0);
  const double c = std::cos(w0);
  const double a0 = 1 + alpha;
  const double b0 = (1 + c) / 2 / a0;
  return {b0, -(1 + c) / a0, b0, -2 * c / a0, (1 - alpha) / a0};
}

double block_level(double z) { return 10.0 * std::log10(std::max(z, 1e-12)) - 0.691; }

void loudness_and_quiet(const DecodedAudio& audio, SoundFeatures& out) {
  const std::size_t count = audio.samples.size();
  const auto block = static_cast<std::size_t>(0.4 * audio.rate);
  const auto hop = static_cast<std::size_t>(0.1 * audio.rate);
  if (hop == 0 || audio.rate == 0 || block == 0 || count < block) return;

  Biquad shelf = high_shelf(audio.rate);
  Biquad hp = high_pass_38(audio.rate);
  // Block powers are differences of the running sum of squared filtered
  // samples; only the sums at the blocks' edges are kept, not the song's
  // worth of them.
  const std::size_t blocks = (count - block) / hop + 1;
  std::vector<double> at_start(blocks), at_end(blocks);
  std::size_t next_start = 0, next_end = 0;
  double running = 0.0;
  for (std::size_t j = 0;; ++j) {
    if (next_start < blocks && next_start * hop == j) at_start[next_start++] = running;
    if (next_end * hop + block == j) {
      at_end[next_end++] = running;
      if (next_end == blocks) break;
    }
    const double y = hp.run(shelf.run(static_cast<double>(audio.samples[j])));
    running += y * y;
  }
  auto power = [&](std::size_t k) { return (at_end[k] - at_start[k]) / static_cast<double>(block); };
  std::vector<double> levels;
  levels.reserve(blocks);
  for (std::size_t k = 0; k < blocks; ++k) levels.push_back(block_level(power(k)));
  // The gates compare levels, which is the same as comparing powers through L.
  double sum = 0.0;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (levels[k] > -70.0) {
      sum += power(k);
      ++kept;
    }
  }
  if (kept == 0) {
    out.quiet = 1.0f;
    return;
  }
  const double threshold = block_level(sum / static_cast<double>(kept)) - 10.0;
  double gated = 0.0;
  std::size_t gated_count = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (levels[k] > -70.0 && levels[k] > threshold) {
      gated += power(k);
      ++gated_count;
    }
  }
  const double loudness = block_level(gated / static_cast<double>(std::max<std::size_t>(gated_count, 1)));
  out.loudness = static_cast<float>(loudness);
  const double bar = std::max(loudness - 20.0, -70.0);
  const auto quiet = std::count_if(levels.begin(), levels.end(), [&](double l) { return l <= bar; });
  out.quiet = static_cast<float>(static_cast<double>(quiet) / static_cast<double>(levels.size()));
}

float lag_weight(int lag) {
  const float bpm = 6000.0f / static_cast<float>(lag);
  const float octaves = std::log2(bpm / 120.0f) / 0.9f;
  return std::exp(-0.5f * octaves * octaves);
}

// Total order of floats, as a sort by bits would give: NaNs sort above
// everything, so a NaN score never loses a tie to a number.
bool not_smaller(float a, float b) {
  auto key = [](float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  return key(a) >= key(b);
}

void energy_and_tempo(const DecodedAudio& audio, SoundFeatures& out) {
  const std::size_t count = audio.samples.size();
  const std::size_t step = std::max<std::size_t>(audio.rate / 100, 1);
  const std::size_t frame = 2 * step;
  std::vector<float> energies;
  for (std::size_t start = 0; start + frame <= count; start += step) {
    float sum = 0.0f;
    for (std::size_t i = start; i < start + frame; ++i) sum += audio.samples[i] * audio.samples[i];
    energies.push_back(std::log(sum / static_cast<float>(frame) + 1e-9f));
  }
  if (energies.size() < 2) return;
  std::vector<float> onset(energies.size() - 1);
  float total = 0.0f;
  for (std::size_t i = 0; i + 1 < energies.size(); ++i) {
    onset[i] = std::max(energies[i + 1] - energies[i], 0.0f);
    total += onset[i];
  }
  const std::size_t n = onset.size();
  out.energy = 100.0f * (total / static_cast<float>(n));
  if (n < 1000) return;

  const std::size_t begin = n / 10;
  const std::size_t end = std::min(begin + 18000, n - n / 10);
  const std::size_t len = end - begin;
  const float* o = onset.data() + begin;
  std::vector<float> q(len + 1, 0.0f);
  for (std::size_t i = 0; i < len; ++i) q[i + 1] = q[i] + o[i];
  std::vector<float> d(len);
  float e = 0.0f;
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t lo = i >= 25 ? i - 25 : 0;
    const std::size_t hi = std::min(len, i + 25);
    d[i] = std::max(o[i] - (q[hi] - q[lo]) / static_cast<float>(hi - lo), 0.0f);
    e += d[i] * d[i];
  }
  e /= static_cast<float>(len);
  if (!(e > 0.0f)) return;

  std::array<float, 102> r{};
  for (int lag = 30; lag <= 101; ++lag) {
    const auto l = static_cast<std::size_t>(lag);
    if (l >= len) continue;
    float acc = 0.0f;
    for (std::size_t k = 0; k + l < len; ++k) acc += d[k] * d[k + l];
    r[l] = acc / static_cast<float>(len - l);
  }
  int best = 31;
  float best_score = r[31] * lag_weight(31);
  for (int lag = 32; lag <= 100; ++lag) {
    const float score = r[static_cast<std::size_t>(lag)] * lag_weight(lag);
    if (not_smaller(score, best_score)) {
      best = lag;
      best_score = score;
    }
  }
  const auto b = static_cast<std::size_t>(best);
  if (r[b] / e < 0.08f) return;
  const float den = r[b - 1] - 2.0f * r[b] + r[b + 1];
  float delta = std::abs(den) > 1e-12f ? 0.5f * (r[b - 1] - r[b + 1]) / den : 0.0f;
  delta = std::clamp(delta, -0.5f, 0.5f);
  out.tempo = 6000.0f / (static_cast<float>(best) + delta);
}

}  // namespace

SoundFeatures measure_features(const DecodedAudio& audio) {
  SoundFeatures out;
  loudness_and_quiet(audio, out);
  energy_and_tempo(audio, out);
  return out;
}

}  // namespace tolvar::core::analysis
