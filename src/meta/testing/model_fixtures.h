#pragma once
// The tiny generated audio and text models of the model tests, written where
// the pipeline looks for the real ones, so pipeline tests run the real code
// without fetching a model.

#include <filesystem>
#include <fstream>

#include "core/models/embed.h"
#include "core/models/test_onnx.h"
#include "core/models/text_model.h"
#include "platform/tokenizer/test_tokenizer.h"

namespace tolvar::meta::testing {

inline void write_tiny_models(const std::filesystem::path& models) {
  std::filesystem::create_directories(models);
  core::models::testing::write_layers_model(models / core::models::kAudioModelFile);
  core::models::testing::write_text_model(models / core::models::kTextModelFile, 384);
  std::ofstream(models / core::models::kTextTokenizerFile) << platform::tokenizer::testing::tiny_tokenizer().dump();
}

}  // namespace tolvar::meta::testing
