#include "engine/startup_repairs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/models/embed.h"
#include "core/store/paths.h"
#include "core/store/sqlite.h"
#include "engine/storage.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/organized_paths.h"
#include "meta/pipeline/tag_rows.h"
#include "meta/pipeline/tag_stage.h"
#include "meta/tags/file_tags.h"

namespace tolvar::engine {

namespace fs = std::filesystem;
using base::log_line;

namespace {

constexpr std::string_view kTempMarker = ".tolvar-tmp.";
constexpr std::string_view kPartEnding = ".tolvar-part";
constexpr std::size_t kNamesPerCommit = 256;

// Strictly under the folder, compared as lower-cased text with slashes.
bool is_under(std::string_view path, const fs::path& folder) {
  const std::string prefix = core::store::folder_prefix(base::path_text(folder));
  return core::store::normalised_path(path).starts_with(prefix);
}

bool is_temp_leftover(const std::string& name) {
  if (meta::organize::has_temp_marker(name)) return true;
  return name.size() > 11 && name.ends_with(kPartEnding);
}

// The song's place inside the Library, as a relative path; none when it
// isn't below it.
std::optional<fs::path> place_in(const std::string& path, const fs::path& library) {
  const fs::path p(path);
  auto rel = p.lexically_relative(library);
  if (!rel.empty() && *rel.begin() != "..") return rel;
  auto slashes = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  };
  const std::string text = slashes(path);
  const std::string lib = slashes(base::path_text(library)) + "/";
  if (!text.starts_with(lib)) return std::nullopt;
  return fs::path(text.substr(lib.size()));
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

Result<void> name_one(Store& store, const LocalTrack& song) {
  std::optional<meta::tags::FileTags> tags;
  if (song.status != "missing" && file_exists(song.path)) {
    auto read = meta::tags::read_file_tags(song.path, false, false);
    if (!read.error || !read.pairs.empty()) tags = std::move(read);
  }
  const auto names = TRY(meta::pipeline::file_tag_identity(store, song.id, song.path, tags ? &*tags : nullptr));
  TRY(store.set_track_names(song.id, names));
  if (tags) {
    TRY(meta::pipeline::store_file_tag_rows(store, song.id, *tags));
    // Storing text tags marks the song tagged; it keeps the status it had.
    if (song.status != "tagged") {
      TRY(store.db().execute("UPDATE tracks SET status = ?2 WHERE id = ?1", song.id, song.status));
    }
  }
  return {};
}

Result<std::uint64_t> clean_slate_names(Store& store) {
  if (!TRY(store.clean_slate_step_pending("names"))) return 0;
  const auto songs = TRY(list_local_tracks(store));
  std::uint64_t named = 0;
  // A few hundred songs to a commit: a start cut short keeps what it named,
  // and naming a song twice gives the same names, so the next start simply
  // goes over the rest again.
  for (std::size_t from = 0; from < songs.size(); from += kNamesPerCommit) {
    const std::size_t to = std::min(songs.size(), from + kNamesPerCommit);
    TRY(core::sql::immediate_transaction(store.db(), [&]() -> Result<void> {
      for (std::size_t i = from; i < to; ++i) TRY(name_one(store, songs[i]));
      return {};
    }));
    named += to - from;
  }
  TRY(store.clean_slate_step_done("names"));
  return named;
}

Result<void> clean_slate_moves(Store& store, const fs::path& library, const fs::path& inbox,
                               CleanSlateReport& report) {
  core::folders::ScopedWrites writes(core::folders::WriteScope::user_action);
  const bool library_in_inbox = is_under(base::path_text(library), inbox);
  const auto songs = TRY(list_local_tracks(store));
  for (const auto& song : songs) {
    if (song.status == "missing" || !is_under(song.path, library)) continue;
    if (!library_in_inbox && is_under(song.path, inbox)) continue;
    if (!file_exists(song.path)) continue;
    const auto place = place_in(song.path, library);
    if (!place) continue;
    fs::path target = inbox / *place;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) target = meta::organize::free_path(target);
    auto moved = meta::organize::move_track_file(store, song.id, song.path, target, library);
    if (!moved) {
      report.failures.push_back({song.path, moved.error().chain()});
      ++report.left;
      continue;
    }
    TRY(store.record_clean_slate_move(song.id, song.path, base::path_text(target)));
    ++report.moved;
  }
  return {};
}

}  // namespace

void read_in_place_switch(Store& store, const base::Env& env) {
  auto paths = data_dir_or_error(env);
  if (!paths || !paths->legacy_store_pending) return;
  std::vector<std::int64_t> ids;
  if (auto st = store.db().prepare(
          "SELECT id FROM tracks WHERE status IN ('identified', 'tagged') AND COALESCE(mb_recording_id, '') = ''\n"
          "               AND title_source = 'File'")) {
    while (auto row = st->step()) {
      if (!*row) break;
      ids.push_back(st->int64(0));
    }
  }
  auto reset = store.reset_track(ids, core::models::kAudioModelId, core::models::kAudioPreprocVersion);
  if (!reset) {
    log_line(fmt::format("store: read-in-place switch failed ({}); runs again next start", reset.error().chain()));
    return;
  }
  log_line(fmt::format("store: read-in-place switch: {} songs back to identification ({} skipped)", reset->put_back,
                       reset->skipped));
  if (auto cleared = clear_legacy_store_pending(*paths); !cleared) {
    log_line(fmt::format("store: read-in-place switch couldn't be marked done ({}); runs again next start",
                         cleared.error().chain()));
  }
}

void fetch_server_flags(fs::path /*data*/, fs::path /*db*/) {}

std::uint64_t LibraryCheckReport::total() const {
  return std::accumulate(repaired.begin(), repaired.end(), std::uint64_t{0});
}

std::string LibraryCheckReport::debug_text() const { return fmt::format("LibraryCheckReport {}", repaired); }

Result<LibraryCheckReport> library_check(Store& /*store*/) { return LibraryCheckReport{}; }

Result<std::uint64_t> drop_tolvar_tags_rows(Store& store) {
  const auto n = TRY(store.db().execute("DELETE FROM track_field WHERE source = ?1 AND field = ?2", "File",
                                        "tolvar_tags"));
  return static_cast<std::uint64_t>(n);
}

Result<std::vector<LocalTrack>> list_local_tracks(Store& store) {
  auto st = TRY(store.db().prepare_cached("SELECT id, path, status FROM tracks WHERE status != ?1 ORDER BY id"));
  TRY(st->bind(1, "remote"));
  std::vector<LocalTrack> out;
  while (TRY(st->step())) out.push_back({st->int64(0), st->text(1), st->text(2)});
  st->reset();
  return out;
}

Result<CleanSlateReport> clean_slate_files(Store& store, const fs::path& library, const fs::path& inbox) {
  CleanSlateReport report;
  report.named = TRY(clean_slate_names(store));
  // Hands-off keeps every file where it is; the moves wait for a later start.
  if (core::folders::hands_off()) return report;
  if (!TRY(store.clean_slate_step_pending("moves"))) return report;
  TRY(clean_slate_moves(store, library, inbox, report));
  if (report.failures.empty()) TRY(store.clean_slate_step_done("moves"));
  return report;
}

std::uint64_t sweep_temp(const std::vector<fs::path>& roots, std::chrono::seconds min_age) {
  if (core::folders::hands_off()) return 0;
  const auto now = base::clock().now();
  std::vector<std::string> stack;
  stack.reserve(roots.size());
  for (const auto& root : roots) stack.push_back(root.string());
  std::uint64_t removed = 0;
  // The listing's own types spare a status call per file; only the few
  // leftovers are looked at closer.
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      std::string path = folder;
      if (!path.ends_with('/')) path += '/';
      path += name;
      unsigned char type = entry->d_type;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::lstat(path.c_str(), &st) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        stack.push_back(std::move(path));
        continue;
      }
      if (type != DT_REG || !is_temp_leftover(std::string(name))) continue;
      if (!have_stat && ::lstat(path.c_str(), &st) != 0) continue;
      const auto modified = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (modified > now || now - modified < min_age) continue;
      if (core::folders::guarded_remove_file(path)) ++removed;
    }
    ::closedir(dir);
  }
  return removed;
}

}  // namespace tolvar::engine
