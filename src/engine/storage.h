#pragma once
// Where the library database, the model files, the data folder and the music
// folders lie. Cheap to ask again: nothing is kept between calls, and each
// call reads the environment and the settings file afresh.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "engine/settings/settings_file.h"

namespace tolvar::engine {

using base::Result;

struct Storage {
  std::filesystem::path db;
  std::filesystem::path models;
  std::filesystem::path data;
  // Music folders to scan and watch, in order.
  std::vector<std::filesystem::path> roots;
  // None for the development store (TOLVAR_DB).
  std::optional<settings::Paths> paths;
};

// With TOLVAR_DB set, the development store, whose every place comes from the
// environment and which never fails; otherwise the data folder and its
// settings file.
Result<Storage> resolve_storage(const base::Env& env = base::process_env());

// TOLVAR_DATA, else the desktop's data folder joined with "Tolvar" ("no data
// dir" without one), with its settings loaded.
Result<settings::Paths> data_dir_or_error(const base::Env& env = base::process_env());

// The "models" folder beside the program or up to three folders above it
// that holds the audio model; else the data folder's "models".
std::filesystem::path models_next_to_program(const std::optional<std::filesystem::path>& program_folder,
                                             const std::filesystem::path& data);

// One of the model files the listening models need, with its expected size
// and SHA-256 (lower-case hex; empty until the published digests are filled in).
struct ModelFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

inline constexpr std::string_view kAudioModelFile = "mert-v1-95m-int8.onnx";

// The model table: the audio model, the text model and its tokenizer.
std::vector<ModelFile> model_files();
// Replaces the table (the digests arrive with the model download).
void set_model_files(std::vector<ModelFile> files);

// The rows of the table whose file in the folder is missing or has another
// size, in table order; empty when all are in place.
std::vector<ModelFile> missing_models(const std::filesystem::path& folder);
// The same check for the given rows, in their order.
std::vector<ModelFile> missing_models_among(const std::filesystem::path& folder, const std::vector<ModelFile>& rows);

}  // namespace tolvar::engine
