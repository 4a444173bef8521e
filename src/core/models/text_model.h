#pragma once
// The text embedding model that turns a short tag text into a vector. This
// build can't load it yet: loading fails with a clear error, so the steps that
// need it report that and keep what they stored before.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/models/runtime.h"

namespace tolvar::core::models {

inline constexpr std::string_view kTextModelFile = "bge-small-en-v1.5-int8.onnx";
inline constexpr std::string_view kTextTokenizerFile = "bge-small-en-v1.5.tokenizer.json";

class TextModel {
 public:
  struct Impl;
  explicit TextModel(std::unique_ptr<Impl> impl);
  TextModel(TextModel&&) noexcept;
  TextModel& operator=(TextModel&&) noexcept;
  ~TextModel();

 private:
  std::unique_ptr<Impl> impl_;
  friend base::Result<std::vector<float>> embed_text(TextModel& model, std::string_view text);
};

// Errors: "File at `{}` does not exist" for a missing file, else "the text
// model can't be loaded by this build".
base::Result<TextModel> load_text_model(const EnvHandle& env, const std::filesystem::path& model_path,
                                        const std::filesystem::path& tokenizer_path);

base::Result<std::vector<float>> embed_text(TextModel& model, std::string_view text);

}  // namespace tolvar::core::models
