#include "core/models/text_model.h"

#include <system_error>

#include <fmt/format.h>

namespace tolvar::core::models {

struct TextModel::Impl {};

TextModel::TextModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextModel::TextModel(TextModel&&) noexcept = default;
TextModel& TextModel::operator=(TextModel&&) noexcept = default;
TextModel::~TextModel() = default;

base::Result<TextModel> load_text_model(const EnvHandle& /*env*/, const std::filesystem::path& model_path,
                                        const std::filesystem::path& tokenizer_path) {
  for (const auto& path : {model_path, tokenizer_path}) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return base::fail(fmt::format("File at `{}` does not exist", path.string()));
  }
  return base::fail("the text model can't be loaded by this build");
}

base::Result<std::vector<float>> embed_text(TextModel& model, std::string_view /*text*/) {
  if (!model.impl_) return base::fail("the text model is not loaded");
  return base::fail("the text model can't be run by this build");
}

}  // namespace tolvar::core::models
