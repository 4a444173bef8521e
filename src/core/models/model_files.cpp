#include "core/models/model_files.h"

#include <map>
#include <mutex>
#include <optional>

#include "base/file_meta.h"
#include "base/sha256_file.h"
#include "core/models/embed.h"

namespace tolvar::core::models {

namespace fs = std::filesystem;

namespace {

std::mutex g_table_lock;
std::vector<ModelFile> g_table = {
    {std::string(kAudioModelFile), 122'218'254, {}},
    {"bge-small-en-v1.5-int8.onnx", 69'666'420, {}},
    {"bge-small-en-v1.5.tokenizer.json", 711'396, {}},
};

struct Verified {
  std::string digest;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// Held while a file is hashed, so two checks of one file never both read it.
std::mutex g_cache_lock;
std::map<fs::path, Verified> g_cache;

bool in_place(const fs::path& file, const ModelFile& row, const DigestFn& digest) {
  const auto meta = base::read_file_meta(file);
  if (!meta || meta->size != row.size) return false;
  if (row.sha256.empty()) return true;
  const std::optional<base::FileTime> modified = meta->modified;
  std::lock_guard lock(g_cache_lock);
  if (modified) {
    const auto it = g_cache.find(file);
    if (it != g_cache.end() && it->second.seconds == modified->seconds &&
        it->second.nanoseconds == modified->nanoseconds && it->second.digest == row.sha256) {
      return true;
    }
  }
  g_cache.erase(file);
  const auto found = digest(file);
  if (!found || *found != row.sha256) return false;
  if (modified) g_cache[file] = {*found, modified->seconds, modified->nanoseconds};
  return true;
}

}  // namespace

std::vector<ModelFile> model_files() {
  std::lock_guard lock(g_table_lock);
  return g_table;
}

void set_model_files(std::vector<ModelFile> files) {
  std::lock_guard lock(g_table_lock);
  g_table = std::move(files);
}

std::uint64_t total_megabytes(const std::vector<ModelFile>& rows) {
  std::uint64_t total = 0;
  for (const auto& row : rows) total += row.size;
  return rows.empty() ? 0 : (total + 500'000) / 1'000'000;
}

std::vector<ModelFile> models_to_fetch(const fs::path& folder, const std::vector<ModelFile>& rows,
                                       const DigestFn& digest) {
  std::vector<ModelFile> out;
  for (const auto& row : rows) {
    if (!in_place(folder / row.name, row, digest)) out.push_back(row);
  }
  return out;
}

std::vector<ModelFile> missing_models(const fs::path& folder) { return missing_models_among(folder, model_files()); }

std::vector<ModelFile> missing_models_among(const fs::path& folder, const std::vector<ModelFile>& rows) {
  return models_to_fetch(folder, rows, [](const fs::path& file) { return base::sha256_file(file); });
}

bool models_present(const fs::path& folder, const std::vector<ModelFile>& rows) {
  for (const auto& row : rows) {
    const auto meta = base::read_file_meta(folder / row.name);
    if (!meta || meta->size != row.size) return false;
  }
  return true;
}

}  // namespace tolvar::core::models
