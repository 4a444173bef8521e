#include "meta/organize/returning.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;
using core::store::Store;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool strictly_inside(const fs::path& p, const fs::path& folder) {
  return base::path_inside(p, folder) && !base::path_inside(folder, p);
}

bool on_character_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string display_name(const fs::path& path) {
  return path.has_filename() ? base::path_text(path.filename()) : base::path_text(path);
}

std::optional<fs::path> path_in_other_root(const fs::path& path, const fs::path& from, const fs::path& to) {
  if (base::path_inside(path, from)) {
    const fs::path rest = path.lexically_normal().lexically_relative(from.lexically_normal());
    return rest == "." ? to : to / rest;
  }
  // The same place written another way: "\" for "/", other letter case.
  std::string p = base::path_text(path);
  std::string f = base::path_text(from);
  std::ranges::replace(p, '\\', '/');
  std::ranges::replace(f, '\\', '/');
  while (!f.empty() && f.back() == '/') f.pop_back();
  if (p.size() <= f.size() + 1) return std::nullopt;
  const std::string lower_p = base::to_lower_full(p);
  const std::string prefix = base::to_lower_full(f) + "/";
  if (!lower_p.starts_with(prefix)) return std::nullopt;
  // Lower-casing can change a text's length; the remainder is only taken
  // when the prefix covers the same bytes of the original.
  if (base::to_lower_full(f).size() != f.size()) return std::nullopt;
  const std::size_t at = f.size() + 1;
  if (!on_character_boundary(p, at)) return to;
  return to / p.substr(at);
}

Result<ReturnReport> return_files_to_inbox(Store& store, std::span<const std::int64_t> track_ids, const fs::path& library,
                                           const fs::path& inbox) {
  if (!is_folder(inbox)) return base::fail("the Inbox folder can't be reached");
  // Returning is the user's own request: it moves files even with writing
  // into files switched off.
  folders::ScopedWrites scope(folders::WriteScope::user_action);
  const bool library_in_inbox = strictly_inside(library, inbox);

  ReturnReport report;
  for (const std::int64_t id : track_ids) {
    auto stored = store.track_path(id);
    if (!stored) continue;
    const fs::path path = *stored;
    const bool under_library = strictly_inside(path, library);
    const bool under_inbox = strictly_inside(path, inbox);
    const std::string name = display_name(path);

    if (under_library && (library_in_inbox || !under_inbox)) {
      ++report.considered;
      const auto meta = base::read_file_meta(path);
      if (!meta || !meta->is_regular) {
        report.problems.push_back(fmt::format("{}: the file isn't there", name));
        continue;
      }
      const auto target = path_in_other_root(path, library, inbox);
      if (!target) {
        report.problems.push_back(fmt::format("{}: not in your Library folder", name));
        continue;
      }
      if (base::something_at(*target)) {
        report.problems.push_back(fmt::format("{}: a file with that name is already in your Inbox", name));
        continue;
      }
      if (auto moved = move_track_file(store, id, path, *target, library); !moved) {
        report.problems.push_back(fmt::format("{}: {}", name, moved.error().chain()));
        continue;
      }
      ++report.moved;
      continue;
    }
    if (library_in_inbox || !under_inbox) continue;

    // Already back in the Inbox (a return pressed again): bring along what
    // it left at its Library place.
    const auto twin = path_in_other_root(path, inbox, library);
    if (!twin || base::something_at(*twin)) continue;
    if (!twin->has_parent_path() || !is_folder(twin->parent_path()) || !path.has_parent_path()) continue;
    carry_companions(*twin, path);
    tidy_after_move(*twin, path.parent_path(), library);
  }
  return report;
}

}  // namespace tolvar::meta::organize
