#include "engine/refiling.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "engine/sharing/web_share.h"
#include "engine/words.h"
#include "meta/organize/filing.h"
#include "meta/todo/todo_settings.h"
#include "meta/todo/write_file_tags.h"

namespace tolvar::engine {

namespace {

namespace fs = std::filesystem;
using base::log_line;
using meta::organize::LibraryFolders;

// The Library and Inbox folders; none for a store without them.
std::optional<LibraryFolders> library_folders(const WorkerContext& context) {
  const auto& paths = context.storage.paths;
  if (!paths || paths->library.empty()) return std::nullopt;
  return LibraryFolders{paths->library, paths->inbox};
}

// The folder that holds a filed song, from the Library folder on.
std::string filed_folder_text(const fs::path& file, const fs::path& library) {
  const fs::path folder = file.parent_path();
  if (folder.empty() || !base::path_inside(folder, library)) return "your Library";
  std::string text = base::path_text(folder.lexically_normal().lexically_relative(library.lexically_normal()));
  if (text.empty() || text == ".") return "your Library";
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

base::Result<std::string> track_path_query(core::sql::Statement& statement, std::int64_t track_id) {
  statement.reset();
  TRY(statement.bind_all(track_id));
  if (!TRY(statement.step())) return base::fail(fmt::format("track {} has no row", track_id));
  return statement.text(0);
}

base::Result<std::string> refile_album_tracks(core::store::Store& store, const WorkerContext& context,
                                              const std::vector<std::int64_t>& track_ids, std::string_view label) {
  const auto folders = library_folders(context);
  if (!folders) return std::string();

  std::uint64_t moved = 0, already = 0, failed = 0, not_written = 0;
  const std::vector<fs::path> roots = {folders->library};
  for (const auto id : track_ids) {
    if (!meta::todo::write_file_tags(store, id, roots)) ++not_written;
  }

  for (const auto id : track_ids) {
    std::string path;
    {
      // Lent from the cache only for the read: the move below uses the
      // connection's other statements.
      auto statement = TRY(store.db().prepare_cached("SELECT path FROM tracks WHERE id = ?1"));
      path = TRY(track_path_query(*statement, id));
    }
    auto outcome = meta::organize::refile(store, id, path, *folders);
    if (auto* error = std::get_if<base::Error>(&outcome)) {
      ++failed;
      log_line(fmt::format("{}: couldn't move {}: {}", label, path, error->chain()));
    } else if (std::holds_alternative<meta::organize::Moved>(outcome)) {
      ++moved;
    } else if (std::holds_alternative<meta::organize::DuplicateOf>(outcome)) {
      ++already;
    }
  }

  log_line(fmt::format("{}: {} tracks · {} moved, {} already there, {} failed, {} not written", label,
                       track_ids.size(), moved, already, failed, not_written));
  std::string text;
  if (moved > 0) text += fmt::format(" · {} file{} moved", moved, plural_s(moved));
  if (already > 0) text += fmt::format(" · {} song{} already in that album (kept as duplicates)", already, plural_s(already));
  if (failed > 0) text += fmt::format(" · {} couldn't move (see the log)", failed);
  if (not_written > 0) text += fmt::format(" · {} files not written", not_written);
  return text;
}

std::string file_saved_tracks(core::store::Store& store, const WorkerContext& context,
                              const std::vector<std::int64_t>& track_ids) {
  const auto folders = library_folders(context);
  if (!folders) return " · not filed: this store has no Library folder";

  const auto options = meta::organize::filing_options(meta::todo::effective_todo_settings());
  auto report = meta::organize::file_into_library(store, track_ids, *folders, options);
  if (!report) return fmt::format(" · not filed: {}", report.error().chain());
  if (!report->filed.empty()) sharing::nudge_web_share(sharing::kAlbumsChanged);

  std::vector<std::string> messages;
  for (const auto& [id, path] : report->filed) {
    messages.push_back(fmt::format("filed to {}", filed_folder_text(path, folders->library)));
  }
  // Parked: the Library had the song, so this copy went to Inbox/Duplicates.
  for (std::size_t i = 0; i < report->parked.size(); ++i) {
    messages.emplace_back("already in your Library: moved to Inbox/Duplicates");
  }
  for (const auto& [id, reason] : report->not_filed) {
    if (reason != "not in the Inbox") messages.push_back(fmt::format("not filed: {}", reason));
  }
  // The Library has the song and duplicates aren't handled automatically:
  // this copy stays in the Inbox, so it counts as not filed.
  for (std::size_t i = 0; i < report->already_in_library.size(); ++i) {
    messages.emplace_back("not filed: already in your Library: left in the Inbox");
  }
  for (const auto& [id, text] : report->names_unwritten) {
    messages.push_back(fmt::format("names not written into the file: {}", text));
  }

  std::string text;
  for (const auto& message : messages) {
    log_line(fmt::format("save and file: {}", message));
    text += fmt::format(" · {}", message);
  }
  return text;
}

}  // namespace tolvar::engine
