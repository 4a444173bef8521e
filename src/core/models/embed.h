#pragma once
// The audio embedding model: 5-second windows of a song at 24000 Hz, one model
// run per window, one fixed layer's 768 values per run, averaged over the
// windows into the song's audio vector.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/analysis/decode.h"
#include "core/models/runtime.h"

namespace tolvar::core::models {

// Every stored audio vector carries this pair; one of another model or
// preprocessing isn't current.
inline constexpr std::string_view kAudioModelId = "mert-v1-95m@12af15f/int8-pc";
inline constexpr std::string_view kAudioPreprocVersion = "v1";
inline constexpr std::string_view kAudioModelFile = "mert-v1-95m-int8.onnx";

inline constexpr std::size_t kAudioVecLen = 768;
using AudioVec = std::array<float, kAudioVecLen>;

// The model's input windows at the model rate and how much of the song they cover.
struct ModelWindows {
  std::vector<std::vector<float>> windows;
  double coverage = 0.0;
};

// Plans the windows that hear `coverage` (0..1) of the song and resamples
// exactly those. A song of at most one window is heard whole.
base::Result<ModelWindows> decode_for_model(const analysis::DecodedAudio& audio, double coverage);

// One model run on one window. Error: the runtime's, or
// "unexpected output shape {}" with the output's dimensions.
base::Result<AudioVec> embed_window(AudioSession& session, std::span<const float> samples);

// The mean of the windows' vectors; the first failure fails the whole song.
base::Result<AudioVec> embed_windows_mean(AudioSession& session, std::span<const std::span<const float>> windows);

// `embed_windows_mean` over owned windows.
base::Result<AudioVec> collect_embed_inputs(AudioSession& session, const std::vector<std::vector<float>>& windows);

}  // namespace tolvar::core::models
