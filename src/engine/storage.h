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
#include "core/models/model_files.h"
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

inline constexpr std::string_view kAudioModelFile = "mert-v1-95m-int8.onnx";

// The model table and its checks live with the models themselves.
using core::models::missing_models;
using core::models::missing_models_among;
using core::models::model_files;
using core::models::ModelFile;
using core::models::set_model_files;

}  // namespace tolvar::engine
