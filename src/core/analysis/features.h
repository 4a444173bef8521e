#pragma once
// The four sound features of a song that the galaxy's "Quiet passages",
// "Tempo" and "Energy" axes are drawn from.

#include <optional>

#include "core/analysis/decode.h"

namespace tolvar::core::analysis {

// Stored with every `audio_features` row; a row with another tag is measured again.
inline constexpr const char* FEATURES_VERSION = "f1";

struct SoundFeatures {
  std::optional<float> loudness;  // gated loudness of the mono mix
  std::optional<float> quiet;     // share of 400 ms blocks 20 below the loudness
  std::optional<float> tempo;     // beats per minute
  std::optional<float> energy;    // 100 × mean rise of log frame energy per 10 ms
};

// Pure computation over the whole song; every missing quantity is absent.
SoundFeatures measure_features(const DecodedAudio& audio);

// What the library store calls.
inline SoundFeatures sound_features_of(const DecodedAudio& audio) { return measure_features(audio); }

}  // namespace tolvar::core::analysis
