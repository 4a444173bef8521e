// The scan walk: music folders in, track rows out.

#include "core/store/scan.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/lap.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/analysis/fingerprint.h"
#include "core/folders/folder_state.h"
#include "core/store/prepare.h"

namespace tolvar::core::store {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kMusicExtensions = {"mp3", "m4a", "aac",  "ogg",  "oga", "wav",
                                                               "aif", "mp4", "flac", "aiff", "alac"};

bool has_music_extension(const fs::path& p) {
  const std::string name = p.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;  // ".flac" alone is a hidden name, not an extension
  std::string ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::ranges::find(kMusicExtensions, ext) != kMusicExtensions.end();
}

std::int64_t whole_seconds(const std::optional<base::FileTime>& t) { return t && t->seconds > 0 ? t->seconds : 0; }

struct FolderId {
  std::uint64_t device, inode;
  bool operator==(const FolderId&) const = default;
};

class Walk {
 public:
  Walk(Store& store, ScanSummary& summary) : store_(store), sum_(summary) {}

  Result<void> setup() {
    ignored_ = TRY(scan_ignore_rows(store_));
    for (const auto& op : TRY(store_.file_ops())) {
      auto now = store_.db().query_optional<std::string>("SELECT path FROM tracks WHERE id = ?1", op.track_id);
      if (!now || !*now) continue;
      if (**now == op.dest) {
        moves_.insert(Store::ignore_key(op.src));
      } else if (**now == op.src) {
        moves_.insert(Store::ignore_key(op.dest));
      }
    }
    index_ = TRY(store_.file_index());
    return {};
  }

  Result<void> walk_root(const std::string& root) {
    auto meta = base::read_file_meta(root);
    if (!meta || !meta->is_directory) {
      say(fmt::format("scan: {} isn't there (unplugged or moved?); its tracks are marked missing", root));
      return {};
    }
    // Depth first, each folder's entries in the order the file system lists
    // them, folders entered right where they are met.
    struct Frame {
      fs::directory_iterator it;
      FolderId id;
    };
    std::vector<Frame> stack;
    std::vector<FolderId> above;

    auto enter = [&](const fs::path& dir, const base::FileMeta& m) {
      const FolderId id{m.device, m.inode};
      if (std::ranges::find(above, id) != above.end()) {
        unreadable(fmt::format("{}: this folder leads back to a folder above it", base::path_text(dir)));
        return;
      }
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) {
        unreadable(fmt::format("{}: {}", base::path_text(dir), ec.message()));
        return;
      }
      above.push_back(id);
      stack.push_back({std::move(it), id});
    };

    if (!folders::in_protected_folder(root)) enter(fs::path(root), *meta);
    while (!stack.empty()) {
      auto& frame = stack.back();
      if (frame.it == fs::directory_iterator()) {
        above.pop_back();
        stack.pop_back();
        continue;
      }
      const fs::path entry = frame.it->path();
      std::error_code ec;
      frame.it.increment(ec);
      if (ec) {
        unreadable(fmt::format("{}: {}", base::path_text(entry.parent_path()), ec.message()));
        above.pop_back();
        stack.pop_back();
      }
      TRY(visit(entry, enter));
    }
    return {};
  }

  Result<void> register_fresh_files() {
    // Only a missing track of the same size can be a new file's old self.
    // Asking once spares a first walk of a large library one query per file
    // over a table that has no missing tracks at all.
    std::unordered_set<std::int64_t> missing_sizes;
    {
      auto st = TRY(store_.db().prepare("SELECT DISTINCT size FROM tracks WHERE status = 'missing'"));
      while (TRY(st.step())) missing_sizes.insert(st.int64(0));
    }
    for (const auto& f : fresh_) {
      if (missing_sizes.contains(f.size) && TRY(store_.match_moved_file(f.path, f.size, f.mtime))) {
        ++sum_.moved;
        if (sum_.marked_missing > 0) --sum_.marked_missing;
      } else {
        TRY(store_.register_file(f.path, f.size, f.mtime));
        ++sum_.registered;
      }
    }
    return {};
  }

  const std::unordered_set<std::string>& seen() const { return seen_; }

 private:
  template <class Enter>
  Result<void> visit(const fs::path& entry, Enter& enter) {
    auto meta = base::read_file_meta(entry);
    if (!meta) {
      unreadable(meta.error().chain());
      return {};
    }
    if (folders::in_protected_folder(entry)) return {};
    if (meta->is_directory) {
      enter(entry, *meta);
      return {};
    }
    if (!meta->is_regular || !has_music_extension(entry)) return {};
    const std::string& path = entry.native();
    if (entry.filename().native().find(".tolvar-tmp.") != std::string::npos) return {};
    // A name that isn't UTF-8 can't be stored as the file's path: the text
    // would name no file.
    if (!base::is_valid_utf8(path)) {
      unreadable(fmt::format("{}: the file name isn't valid UTF-8", base::path_text(entry)));
      return {};
    }
    const bool need_key = !moves_.empty() || !ignored_.empty();
    const std::string key = need_key ? Store::ignore_key(path) : std::string();
    if (need_key && moves_.contains(key)) return {};
    if (!meta->modified) {
      unreadable(path);
      return {};
    }

    const FileIndexEntry* known = nullptr;
    if (!index_.empty()) {
      if (auto it = index_.find(path); it != index_.end()) known = &it->second;
    }

    if (need_key) {
      if (auto ig = ignored_.find(key); ig != ignored_.end()) {
        const FileStamp now = file_stamp(*meta);
        const char* reason = nullptr;
        if (known != nullptr) {
          reason = "a song Tolvar tracks is there";
        } else if (!ig->second) {
          TRY(store_.db().execute(
              "UPDATE scan_ignore SET size = ?2, mtime_ms = ?3, born_ms = ?4 WHERE path = ?1 AND size IS NULL", key,
              static_cast<std::int64_t>(now.size), now.mtime_ms, now.born_ms));
          ++sum_.skipped;
          return {};
        } else if (ig->second->size == now.size && ig->second->mtime_ms == now.mtime_ms &&
                   (!ig->second->born_ms || !now.born_ms || ig->second->born_ms == now.born_ms)) {
          ++sum_.skipped;
          return {};
        } else {
          reason = "another file is there now (re-added)";
        }
        say(fmt::format("scan: {} was removed from Tolvar; {}, so it's scanned again", path, reason));
        const std::string one[] = {path};
        sum_.unignored += TRY(store_.unignore(std::span<const std::string>(one)));
      }
    }

    ++sum_.files_seen;
    const auto size = static_cast<std::int64_t>(meta->size);
    const auto mtime = whole_seconds(meta->modified);
    if (known == nullptr) {
      fresh_.push_back({path, size, mtime});
    } else if (known->size != size || known->mtime != mtime || known->missing) {
      if (TRY(store_.register_file(path, size, mtime)).changed) ++sum_.registered;
    }
    seen_.insert(path);
    return {};
  }

  void unreadable(std::string_view what) {
    say(fmt::format("scan: can't read {}", what));
    ++sum_.unreadable;
  }

  static void say(std::string_view line) { store_message(line); }

  struct Fresh {
    std::string path;
    std::int64_t size, mtime;
  };

  Store& store_;
  ScanSummary& sum_;
  std::unordered_map<std::string, std::optional<FileStamp>> ignored_;
  std::unordered_set<std::string> moves_;
  std::unordered_map<std::string, FileIndexEntry> index_;
  std::unordered_set<std::string> seen_;
  std::vector<Fresh> fresh_;
};

// The walk commits each registration on its own. Flushing the disk at every
// one of them made a first walk of a large library wait on the disk for each
// file, so while it walks this connection leaves its commits to be flushed at
// the next checkpoint: a crash can lose only registrations the next walk
// makes again. The walk ends with a checkpoint that flushes them all, and
// the connection's own setting back; other connections never change theirs.
class WalkCommits {
 public:
  explicit WalkCommits(sql::Connection& db) : db_(db) {
    if (db_.in_transaction()) return;  // the caller's transaction decides
    if (auto level = db_.query_optional<std::int64_t>("PRAGMA synchronous"); level && *level && **level > 1) {
      if (db_.execute_batch("PRAGMA synchronous = NORMAL")) before_ = **level;
    }
  }
  ~WalkCommits() {
    if (!before_) return;
    (void)db_.execute_batch(fmt::format("PRAGMA synchronous = {}", *before_));
    (void)db_.query_optional<std::int64_t>("PRAGMA wal_checkpoint(FULL)");
  }
  WalkCommits(const WalkCommits&) = delete;
  WalkCommits& operator=(const WalkCommits&) = delete;

 private:
  sql::Connection& db_;
  std::optional<std::int64_t> before_;
};

}  // namespace

Result<ScanSummary> scan_library(Store& store, std::span<const std::string> roots) {
  ScanSummary sum;
  base::LapTimer lap("scan");
  const WalkCommits commits(store.db());
  Walk walk(store, sum);

  TRY(walk.setup());
  lap.lap("setup (ignored, moves, file_index)");

  for (const auto& root : roots) TRY(walk.walk_root(root));
  lap.lap("walk + register");
  if (sum.skipped != 0) {
    store_message(fmt::format("scan: skipped {} files removed from Tolvar (Settings → Hidden files; To Do lists them)",
                              sum.skipped));
  }
  if (sum.unreadable != 0) {
    store_message(
        fmt::format("scan: {} entries couldn't be read; their tracks are marked missing (not removed)", sum.unreadable));
  }
  lap.lap("ignore cleanup");

  sum.marked_missing = static_cast<std::uint64_t>(TRY(store.prune_missing_under(roots, walk.seen())));
  lap.lap("prune_missing_under");

  TRY(walk.register_fresh_files());
  sum.linked = TRY(store.link_duplicates()).duplicates;
  lap.lap("fresh files + link_duplicates");
  return sum;
}

Result<std::optional<std::int64_t>> Store::match_moved_file(std::string_view path, std::int64_t size,
                                                            std::int64_t mtime) {
  struct Candidate {
    std::int64_t id;
    std::string path;
    std::int64_t mtime;
    std::optional<std::string> fingerprint;
  };
  std::vector<Candidate> cands;
  {
    auto st = TRY(db_.prepare_cached("SELECT id, path, mtime, fingerprint FROM tracks WHERE status = ?1 AND size = ?2"));
    TRY(st->bind_all(status_text(TrackStatus::Missing), size));
    while (TRY(st->step())) cands.push_back({st->int64(0), st->text(1), st->int64(2), st->opt_text(3)});
  }
  if (cands.empty()) return std::optional<std::int64_t>();

  auto file_name = [](std::string_view p) {
    const auto slash = p.find_last_of("/\\");
    return base::to_lower_full(slash == std::string_view::npos ? p : p.substr(slash + 1));
  };
  const std::string name = file_name(path);

  std::optional<std::int64_t> chosen;
  int by_name = 0;
  for (const auto& c : cands) {
    if (c.mtime == mtime && file_name(c.path) == name) {
      ++by_name;
      chosen = c.id;
    }
  }
  if (by_name > 1) return std::optional<std::int64_t>();
  if (by_name == 0) {
    if (std::ranges::none_of(cands, [](const Candidate& c) { return c.fingerprint.has_value(); })) {
      return std::optional<std::int64_t>();
    }
    auto fp = file_fingerprint(std::string(path));
    if (!fp) return std::optional<std::int64_t>();
    int same = 0;
    for (const auto& c : cands) {
      if (c.fingerprint && *c.fingerprint == *fp) {
        ++same;
        chosen = c.id;
      }
    }
    if (same != 1) return std::optional<std::int64_t>();
  }

  TRY(db_.execute(
      "UPDATE tracks SET path = ?2, size = ?3, mtime = ?4, status = COALESCE(missing_was, 'new'), missing_was = NULL"
      " WHERE id = ?1",
      *chosen, path, size, mtime));
  return chosen;
}

Result<std::string> file_fingerprint(const std::string& path) {
  // Only the fingerprint is wanted: decode no more than it hears.
  auto fp = TRY(analysis::fingerprint_head(path));
  return std::move(fp.encoded);
}

}  // namespace tolvar::core::store
