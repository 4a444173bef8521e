#include "core/models/embed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/analysis/resample.h"
#include "core/models/ort_session.h"

namespace tolvar::core::models {

using base::Result;

namespace {

// The layer whose output is the window's vector: the seventh block of 768.
constexpr std::size_t kLayerOffset = 6 * kAudioVecLen;
constexpr std::size_t kLeastOutput = kLayerOffset + kAudioVecLen;

}  // namespace

Result<ModelWindows> decode_for_model(const analysis::DecodedAudio& audio, double coverage) {
  // The decoder's floor, checked before any planning: at 1 Hz a few samples
  // would be hours at the model rate.
  TRY(analysis::check_sample_rate(audio.rate));
  const std::size_t len24 = analysis::resampled_length(audio.samples.size(), audio.rate);
  const auto ranges = analysis::window_plan(len24, coverage);
  ModelWindows out;
  out.coverage = len24 <= analysis::kWindowLen
                     ? 1.0
                     : std::min(1.0, static_cast<double>(ranges.size() * analysis::kWindowLen) /
                                         static_cast<double>(len24));
  out.windows = TRY(analysis::resample_to_model_rate(audio, ranges));
  return out;
}

Result<AudioVec> embed_window(AudioSession& session, std::span<const float> samples) {
  const OrtApi& api = ort_api();
  OrtAllocator* allocator = nullptr;
  TRY(ort_check(api.GetAllocatorWithDefaultOptions(&allocator)));

  const std::int64_t shape[2] = {1, static_cast<std::int64_t>(samples.size())};
  OrtValue* raw_input = nullptr;
  TRY(ort_check(
      api.CreateTensorAsOrtValue(allocator, shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input)));
  OrtPtr<OrtValue> input(raw_input);
  if (!samples.empty()) {
    void* data = nullptr;
    TRY(ort_check(api.GetTensorMutableData(input.get(), &data)));
    std::memcpy(data, samples.data(), samples.size_bytes());
  }

  const char* const input_names[] = {"audio"};
  const char* const output_names[] = {"layers"};
  const OrtValue* inputs[] = {input.get()};
  OrtValue* raw_output = nullptr;
  TRY(ort_check(api.Run(session.impl().session.get(), nullptr, input_names, inputs, 1, output_names, 1, &raw_output)));
  OrtPtr<OrtValue> output(raw_output);

  const FloatTensor out = TRY(float_tensor(output.get(), "output \"layers\""));
  const auto& dims = out.dims;
  if (dims.size() != 3 || dims[2] != static_cast<std::int64_t>(kAudioVecLen) || out.count < kLeastOutput) {
    return base::fail(fmt::format("unexpected output shape [{}]", fmt::join(dims, ", ")));
  }

  AudioVec vec;
  std::memcpy(vec.data(), out.data + kLayerOffset, sizeof(float) * kAudioVecLen);
  return vec;
}

Result<AudioVec> embed_windows_mean(AudioSession& session, std::span<const std::span<const float>> windows) {
  // Averaging nothing would give a vector of NaNs that looks like a result.
  if (windows.empty()) return base::fail("no windows to embed");
  AudioVec sum{};
  for (std::span<const float> window : windows) {
    const AudioVec vec = TRY(embed_window(session, window));
    for (std::size_t i = 0; i < kAudioVecLen; ++i) sum[i] += vec[i];
  }
  const auto n = static_cast<float>(windows.size());
  for (float& v : sum) v /= n;
  return sum;
}

Result<AudioVec> collect_embed_inputs(AudioSession& session, const std::vector<std::vector<float>>& windows) {
  std::vector<std::span<const float>> views(windows.begin(), windows.end());
  return embed_windows_mean(session, views);
}

}  // namespace tolvar::core::models
