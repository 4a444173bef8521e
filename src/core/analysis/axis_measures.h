#pragma once
// Fourteen numbers that describe a song's sound for the galaxy's global
// axes. They are standardised and combined elsewhere, so every definition,
// constant and their order is part of what the store keeps.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/analysis/decode.h"

namespace tolvar::core::analysis {

// Stored as `measures_version`; measures with another tag are computed again.
inline constexpr const char* AXIS_FEATURES_VERSION = "f2";

// The stored order of the measures.
inline constexpr std::array<std::string_view, 14> AXIS_MEASURES = {
    "spectral_entropy", "tonality",   "mel_level",    "bin_moment",       "bass_power",
    "low_mid_power",    "mid_power",  "spectral_slope", "soft_share",     "silent_share",
    "level_spread",     "chroma_peakiness", "key_clarity", "level_gain"};

struct AxisMeasures {
  double spectral_entropy = 0.0;
  double tonality = 0.0;
  double mel_level = 0.0;
  double bin_moment = 0.0;
  double bass_power = 0.0;
  double low_mid_power = 0.0;
  double mid_power = 0.0;
  double spectral_slope = 0.0;
  double soft_share = 0.0;
  double silent_share = 0.0;
  double level_spread = 0.0;
  double chroma_peakiness = 0.0;
  double key_clarity = 0.0;
  double level_gain = 0.0;

  // In the order of AXIS_MEASURES.
  std::array<double, 14> values() const;
};

// Magnitude spectra of equal length, one after another.
struct Spectra {
  std::size_t bins = 0;
  std::vector<double> magnitudes;
  std::size_t frames() const { return bins == 0 ? 0 : magnitudes.size() / bins; }
  std::span<const double> frame(std::size_t i) const { return {magnitudes.data() + i * bins, bins}; }
};

// Measures about half the song, in 5-second windows at 24 kHz. Absent for a
// song without samples; fails only as `resample_to_model_rate` does.
base::Result<std::optional<AxisMeasures>> axis_measures(const DecodedAudio& audio);

// What the library store calls.
inline base::Result<std::optional<AxisMeasures>> axis_measures_of(const DecodedAudio& audio) {
  return axis_measures(audio);
}

// Measures 24 kHz mono samples; absent for an empty buffer.
std::optional<AxisMeasures> measure_samples(std::span<const float> samples);

// Mean square of each whole block, blocks end to end; a buffer shorter than
// one block counts as one block padded with zeros.
std::vector<double> block_powers(std::span<const double> samples, std::size_t block);

// |FFT| of windowed frames (a three-term Blackman-Harris window scaled to sum 2).
Spectra stft_magnitudes(std::span<const double> samples, std::size_t frame, std::size_t hop);

// 36-bin chroma vectors of long (2048-point) spectra, each scaled to a
// maximum of 1; frames without any chroma are dropped.
std::vector<std::array<double, 36>> chroma_frames(const Spectra& spectra, bool whitening, double fmax);

}  // namespace tolvar::core::analysis
