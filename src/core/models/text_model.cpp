#include "core/models/text_model.h"

#include <fmt/format.h>

#include <cstring>

#include "base/paths.h"
#include "core/models/ort_session.h"
#include "platform/tokenizer/tokenizer.h"

namespace tolvar::core::models {

using base::Result;

struct TextModel::Impl {
  EnvHandle env;
  OrtPtr<OrtSession> session;
  std::string output_name;
  platform::tokenizer::Tokenizer tokenizer;
};

TextModel::TextModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextModel::TextModel(TextModel&&) noexcept = default;
TextModel& TextModel::operator=(TextModel&&) noexcept = default;
TextModel::~TextModel() = default;

namespace {

Result<OrtPtr<OrtValue>> id_tensor(const std::vector<std::int64_t>& values) {
  const OrtApi& api = ort_api();
  OrtAllocator* allocator = nullptr;
  TRY(ort_check(api.GetAllocatorWithDefaultOptions(&allocator)));
  const std::int64_t shape[2] = {1, static_cast<std::int64_t>(values.size())};
  OrtValue* raw = nullptr;
  TRY(ort_check(api.CreateTensorAsOrtValue(allocator, shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &raw)));
  OrtPtr<OrtValue> tensor(raw);
  if (!values.empty()) {
    void* data = nullptr;
    TRY(ort_check(api.GetTensorMutableData(tensor.get(), &data)));
    std::memcpy(data, values.data(), values.size() * sizeof(std::int64_t));
  }
  return tensor;
}

}  // namespace

Result<TextModel> load_text_model(const EnvHandle& env, const std::filesystem::path& model_path,
                                  const std::filesystem::path& tokenizer_path) {
  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec)) {
    return base::fail(fmt::format("File at `{}` does not exist", base::path_text(model_path)));
  }
  if (!env) return base::fail("the model runtime isn't running");
  const OrtApi& api = ort_api();

  // No thread count is set: a text is short, and the runtime's own pool
  // spreads its one run.
  OrtSessionOptions* raw_options = nullptr;
  TRY(ort_check(api.CreateSessionOptions(&raw_options)));
  OrtPtr<OrtSessionOptions> options(raw_options);
  if (lean_memory(base::process_env())) {
    if (auto lean = ort_check(api.DisableMemPattern(options.get())); !lean) {
      return base::fail(fmt::format("memory pattern: {}", lean.error().text()));
    }
  }
  OrtSession* raw_session = nullptr;
  TRY(ort_check(api.CreateSession(env->env, model_path.c_str(), options.get(), &raw_session)));
  OrtPtr<OrtSession> session(raw_session);

  OrtAllocator* allocator = nullptr;
  TRY(ort_check(api.GetAllocatorWithDefaultOptions(&allocator)));
  char* raw_name = nullptr;
  TRY(ort_check(api.SessionGetOutputName(session.get(), 0, allocator, &raw_name)));
  std::string output_name(raw_name);
  TRY(ort_check(api.AllocatorFree(allocator, raw_name)));

  auto tokenizer = platform::tokenizer::load_tokenizer(tokenizer_path);
  if (!tokenizer) return base::fail(fmt::format("tokenizer: {}", tokenizer.error().text()));

  return TextModel(std::make_unique<TextModel::Impl>(
      TextModel::Impl{env, std::move(session), std::move(output_name), std::move(tokenizer).value()}));
}

Result<std::vector<float>> embed_text(TextModel& model, std::string_view text) {
  TextModel::Impl& m = *model.impl_;
  const OrtApi& api = ort_api();

  std::vector<std::int64_t> ids = m.tokenizer.encode(text);
  if (ids.size() > kTextMaxTokens) ids.resize(kTextMaxTokens);
  const std::vector<std::int64_t> mask(ids.size(), 1);
  auto id_input = TRY(id_tensor(ids));
  auto mask_input = TRY(id_tensor(mask));

  const char* const input_names[] = {"input_ids", "attention_mask"};
  const OrtValue* inputs[] = {id_input.get(), mask_input.get()};
  const char* const output_names[] = {m.output_name.c_str()};
  OrtValue* raw_output = nullptr;
  TRY(ort_check(api.Run(m.session.get(), nullptr, input_names, inputs, 2, output_names, 1, &raw_output)));
  OrtPtr<OrtValue> output(raw_output);

  const FloatTensor out = TRY(float_tensor(output.get(), "text model output"));
  if (out.count != kTextVecLen) return base::fail(fmt::format("text model returned {} values", out.count));
  const float* values = out.data;
  return std::vector<float>(values, values + kTextVecLen);
}

}  // namespace tolvar::core::models
