#pragma once
// The text embedding model: a short text built from a song's tags becomes a
// vector of 384 numbers. The model file comes with its tokenizer definition;
// both are read when the model is loaded.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/models/runtime.h"

namespace tolvar::core::models {

inline constexpr std::string_view kTextModelFile = "bge-small-en-v1.5-int8.onnx";
inline constexpr std::string_view kTextTokenizerFile = "bge-small-en-v1.5.tokenizer.json";
inline constexpr std::size_t kTextVecLen = 384;
// The model's input limit, the start token included.
inline constexpr std::size_t kTextMaxTokens = 512;

// The parsed tokenizer and one session of the model. Owned by the thread that
// loaded it.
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

// Errors: "File at `{}` does not exist", "memory pattern: {}", the runtime's
// message, or "tokenizer: {}" with the reason the definition couldn't be read.
base::Result<TextModel> load_text_model(const EnvHandle& env, const std::filesystem::path& model_path,
                                        const std::filesystem::path& tokenizer_path);

// The model's vector of `text`, as the model gives it (it pools the tokens
// itself). Errors: "text model returned {} values", or the runtime's message.
base::Result<std::vector<float>> embed_text(TextModel& model, std::string_view text);

}  // namespace tolvar::core::models
