#include "engine/library/file_facts.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "core/store/store.h"
#include "meta/organize/side_files.h"

namespace tolvar::engine::library {

namespace fs = std::filesystem;

namespace {

// In the order a song's own companions are looked for.
constexpr std::array<std::string_view, 10> kCompanionExtensions = {"jpg", "jpeg", "png", "cue", "log",
                                                                    "txt", "nfo",  "m3u", "m3u8", "lrc"};

}  // namespace

base::Result<RemoveFileFacts> remove_file_facts(core::store::Store& store, std::span<const std::int64_t> ids) {
  RemoveFileFacts facts;
  auto st = TRY(store.db().prepare_cached("SELECT path, status FROM tracks WHERE id = ?1"));
  std::unordered_set<std::int64_t> seen;
  std::set<fs::path> folders;
  for (const std::int64_t id : ids) {
    if (!seen.insert(id).second) continue;
    st->reset();
    if (!st->bind_all(id)) continue;
    auto row = st->step();
    if (!row || !*row) continue;
    const std::string path = st->text(0);
    if (st->text(1) == "remote") {
      ++facts.remote;
      continue;
    }
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && fs::is_regular_file(status)) {
      const auto size = fs::file_size(path, ec);
      ++facts.files;
      if (!ec) facts.bytes += size;
    }
    if (fs::path folder = fs::path(path).parent_path(); !folder.empty()) folders.insert(std::move(folder));
    facts.ids.push_back(id);
    facts.paths.push_back(path);
  }
  facts.folders.assign(folders.begin(), folders.end());
  return facts;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
  if (bytes >= 1'000'000) return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.0f} KB", std::max(static_cast<double>(bytes) / 1e3, 1.0));
}

std::vector<fs::path> companion_files(std::span<const fs::path> paths) {
  std::set<fs::path> found;
  std::set<fs::path> folders;
  for (const auto& path : paths) {
    const fs::path folder = path.parent_path();
    const fs::path stem = path.stem();
    if (folder.empty() || stem.empty()) continue;
    folders.insert(folder);
    for (const auto extension : kCompanionExtensions) {
      fs::path candidate = folder / fmt::format("{}.{}", stem.string(), extension);
      std::error_code ec;
      if (fs::exists(candidate, ec)) found.insert(std::move(candidate));
    }
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> entries;
    bool only_companions = true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        only_companions = false;
        break;
      }
      std::error_code exists_ec;
      const fs::path& entry = it->path();
      if (!fs::exists(it->status(exists_ec)) ||
          (!found.contains(entry) && (it->is_directory(exists_ec) || !meta::organize::is_side_file(entry)))) {
        only_companions = false;
        break;
      }
      entries.push_back(entry);
    }
    if (only_companions) found.insert(entries.begin(), entries.end());
  }
  return {found.begin(), found.end()};
}

}  // namespace tolvar::engine::library
