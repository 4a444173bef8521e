#include "engine/library/album_gains.h"

#include <algorithm>
#include <cmath>

#include "engine/playback/normalise.h"

namespace tolvar::engine::library {

void album_loudness_gains(const std::unordered_map<std::string, AlbumGroup>& groups,
                          std::unordered_map<std::string, float>& gains) {
  for (const auto& [key, group] : groups) {
    // The BS.1770 offset turns loudness back into mean-square energy, which is
    // what averages; averaging the LUFS values would favour quiet songs.
    double total = 0.0;
    double sum = 0.0;
    for (const auto& [lufs, secs] : group.songs) {
      const double w = std::max(static_cast<double>(secs), 0.001);
      total += w * std::pow(10.0, (static_cast<double>(lufs) + 0.691) / 10.0);
      sum += w;
    }
    const bool measured = sum > 0.0;
    const float loudness = measured ? static_cast<float>(10.0 * std::log10(total / sum) - 0.691) : 0.0f;
    gains[key] = playback::song_gain(measured, group.peak.has_value(), loudness, group.peak.value_or(0.0f),
                                     playback::kTargetLufs, playback::kPeakCeiling);
  }
}

}  // namespace tolvar::engine::library
