#pragma once
// Service keys (AcoustID, Last.fm, Discogs …) that a user or packager supplies
// from outside the program: the environment first, then small key files of
// name=value lines. Read afresh on every call; no caching.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"

namespace tolvar::base {

// A key's value and where it was found: no file means the environment.
struct FoundKey {
  std::string value;
  std::optional<std::filesystem::path> file;
};

// The places a key is looked for. Only the data folder and the program's own
// folder are trusted: a key file in the working folder or above it could send
// the services' traffic and keys elsewhere, so none is read there.
class KeyLookup {
 public:
  KeyLookup(const Env& env, std::optional<std::filesystem::path> data_folder,
            std::optional<std::filesystem::path> program_folder);

  // The process environment, TOLVAR_DATA (else the desktop's data folder
  // joined with "Tolvar") and the running program's folder.
  static KeyLookup for_process();

  // The key files in the order they are tried, after the environment:
  // keys.env and .env in the data folder, then keys.env beside the program.
  std::vector<std::filesystem::path> files() const;

  std::optional<FoundKey> find(std::string_view name) const;
  std::optional<std::string> get(std::string_view name) const;

 private:
  const Env* env_;
  std::optional<std::filesystem::path> data_folder_;
  std::optional<std::filesystem::path> program_folder_;
};

// The value of a service key, looked up for this process.
std::optional<std::string> env_key(std::string_view name);

// The value a key file gives the name: the first line whose key is the name
// decides, and an empty value there means the file gives none. An error when
// the file can't be read or isn't UTF-8, which callers treat as none.
Result<std::optional<std::string>> read_key_file(const std::filesystem::path& file, std::string_view name);

}  // namespace tolvar::base
