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

  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  TRY(ort_check(api.GetTensorTypeAndShape(output.get(), &raw_info)));
  OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  TRY(ort_check(api.GetTensorElementType(info.get(), &type)));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return base::fail(fmt::format("output \"layers\" holds elements of type {}, not 32-bit floats",
                                  static_cast<int>(type)));
  }
  std::size_t rank = 0;
  TRY(ort_check(api.GetDimensionsCount(info.get(), &rank)));
  std::vector<std::int64_t> dims(rank);
  TRY(ort_check(api.GetDimensions(info.get(), dims.data(), rank)));
  std::size_t count = 0;
  TRY(ort_check(api.GetTensorShapeElementCount(info.get(), &count)));
  if (rank != 3 || dims[2] != static_cast<std::int64_t>(kAudioVecLen) || count < kLeastOutput) {
    return base::fail(fmt::format("unexpected output shape [{}]", fmt::join(dims, ", ")));
  }

  void* data = nullptr;
  TRY(ort_check(api.GetTensorMutableData(output.get(), &data)));
  AudioVec vec;
  std::memcpy(vec.data(), static_cast<const float*>(data) + kLayerOffset, sizeof(float) * kAudioVecLen);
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
