#pragma once
// The three model files the listening models need, and the one check of
// whether each is in place in a models folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvar::core::models {

// One model file: its name in the models folder, its expected length and the
// SHA-256 of the published file (lower-case hex). A row whose digest is not
// known yet is checked by its length alone, and is never downloaded.
struct ModelFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

// The audio model, then the text model and its tokenizer.
std::vector<ModelFile> model_files();
// Replaces the table (tests serve their own small files).
void set_model_files(std::vector<ModelFile> files);

// Total length of the table in whole megabytes, rounded to nearest.
std::uint64_t total_megabytes(const std::vector<ModelFile>& rows);

using DigestFn = std::function<base::Result<std::string>(const std::filesystem::path&)>;

// The rows whose file is missing, of another length, or (for rows with a
// digest) whose bytes don't match, in the given order. A file found intact is
// remembered with its modification time, so checking it again hashes nothing
// until it changes.
std::vector<ModelFile> models_to_fetch(const std::filesystem::path& folder, const std::vector<ModelFile>& rows,
                                       const DigestFn& digest);

// `models_to_fetch` of the table, hashing with `sha256_file`.
std::vector<ModelFile> missing_models(const std::filesystem::path& folder);
std::vector<ModelFile> missing_models_among(const std::filesystem::path& folder, const std::vector<ModelFile>& rows);

// Every row's file is there with its expected length. No hashing: the start
// asks this each time and must not read 190 MB to answer.
bool models_present(const std::filesystem::path& folder, const std::vector<ModelFile>& rows);

}  // namespace tolvar::core::models
