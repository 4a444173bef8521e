#include "engine/inbox/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/store/records.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "meta/services/lookup_helpers.h"

namespace tolvar::engine::inbox {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kAudioExtensions = {"mp3", "m4a",  "aac",  "ogg",  "oga", "wav",
                                                               "aif", "mp4", "flac", "aiff", "alac"};

bool audio_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext(name.data() + dot + 1, name.size() - dot - 1);
  if (!base::is_valid_utf8(ext)) return false;
  const std::string lower = base::ascii_lower(ext);
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), lower) != kAudioExtensions.end();
}

std::string slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

struct TrackLine {
  std::int64_t id = 0;
  std::string title;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> needs_review;
  std::optional<std::string> recording_id;
  std::optional<std::int64_t> track_no;
  std::optional<double> duration;
};

std::optional<TrackLine> track_by_path(core::sql::Statement& st, const std::string& path) {
  st.reset();
  if (!st.bind(1, path)) return std::nullopt;
  auto row = st.step();
  if (!row || !*row) return std::nullopt;
  TrackLine line{st.int64(0),         st.text(1),         st.text(2),      st.opt_text(3),
                 st.opt_text(4),      st.opt_text(5),     st.opt_int64(6), st.opt_real(7)};
  st.reset();
  return line;
}

std::optional<std::string> retry_reason(core::sql::Statement& st, std::int64_t id) {
  st.reset();
  if (!st.bind(1, id)) return std::nullopt;
  auto row = st.step();
  std::optional<std::string> what;
  if (row && *row) what = st.opt_text(0);
  st.reset();
  return what;
}

std::optional<std::pair<std::string, std::string>> path_and_title(core::sql::Statement& st, std::int64_t id) {
  st.reset();
  if (!st.bind(1, id)) return std::nullopt;
  auto row = st.step();
  std::optional<std::pair<std::string, std::string>> found;
  if (row && *row) found.emplace(st.text(0), st.text(1));
  st.reset();
  return found;
}

// The file may stay off the listing: it was put on the ignore list as it is.
bool ignored_as_is(const std::optional<core::store::FileStamp>& listed, const std::string& path) {
  if (!listed) return true;
  auto now = meta::services::regular_file_facts(path);
  if (!now) return false;
  if (now->size != listed->size || now->mtime_ms != listed->mtime_ms) return false;
  if (now->born_ms && listed->born_ms && *now->born_ms != *listed->born_ms) return false;
  return true;
}

std::string file_name_of(const std::string& path) { return base::path_text(fs::path(path).filename()); }

}  // namespace

std::string duration_text(double seconds) {
  const auto whole = static_cast<std::int64_t>(seconds);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string track_number_text(std::int64_t number) { return fmt::format("{:02}", number); }

bool is_under(std::string_view path, std::string_view folder) {
  std::string base = slashes(folder);
  base += '/';
  const std::string text = slashes(path);
  return text.size() >= base.size() && text.compare(0, base.size(), base) == 0;
}

namespace {

// The walk itself, on path texts as the system gives them.
void collect_audio_paths(const std::string& folder, std::vector<std::string>& out) {
  // The entry's own type, as the folder lists it: links are never followed.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += name;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      collect_audio_paths(path, out);
    } else if (type == DT_REG && audio_name(std::string(name))) {
      out.push_back(std::move(path));
    }
  }
  ::closedir(dir);
}

// Bytes that aren't UTF-8 become U+FFFD.
std::string lossy_text(std::string bytes) {
  if (base::is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) base::append_char(out, base::next_char(bytes, i));
  return out;
}

}  // namespace

void collect_audio_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::vector<std::string> paths;
  collect_audio_paths(folder.string(), paths);
  for (auto& p : paths) out.emplace_back(std::move(p));
}

std::string folder_label(const fs::path& path) {
  std::string whole = base::path_text(path);
  if (base::char_count(whole) <= 32) return whole;
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(base::path_text(part));
  std::string collected;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    std::string next = collected.empty() ? *it : *it + "/" + collected;
    if (base::char_count(next) > 30) break;
    collected = std::move(next);
  }
  return "…/" + collected;
}

std::optional<std::pair<std::string, std::string>> inbox_folders(const InboxState& state) {
  if (!state.library_dir || !state.inbox_dir) return std::nullopt;
  return std::make_pair(*state.library_dir, *state.inbox_dir);
}

std::optional<std::string> path_by_id(core::sql::Statement& st, std::int64_t track_id) {
  st.reset();
  if (!st.bind(1, track_id)) return std::nullopt;
  auto row = st.step();
  std::optional<std::string> path;
  if (row && *row) path = st.text(0);
  st.reset();
  return path;
}

bool list_inbox_tracks(InboxState& state) {
  std::optional<std::string> db;
  if (state.db_path) {
    std::error_code ec;
    if (fs::exists(*state.db_path, ec)) db = state.db_path;
  }
  if (!db || !state.inbox_dir) {
    state.rows.clear();
    return false;
  }
  const std::string inbox = *state.inbox_dir;
  auto store = core::store::Store::open(*db);
  if (!store) {
    base::log_line(fmt::format("inbox: store: {}", store.error().text()));
    return false;
  }
  const std::string duplicates = base::path_text(fs::path(inbox) / "Duplicates");

  std::vector<std::string> paths;
  collect_audio_paths(inbox, paths);
  for (auto& p : paths) p = lossy_text(std::move(p));
  std::sort(paths.begin(), paths.end());
  const std::string inbox_prefix = slashes(inbox) + "/";
  const std::string duplicates_prefix = slashes(duplicates) + "/";

  auto track_st = store->db().prepare(
      "SELECT id, COALESCE(title, ''), status, error, needs_review, mb_recording_id, track_no, duration_s "
      "FROM tracks WHERE path = ?1");
  if (!track_st) return false;
  auto retry_st = store->db().prepare("SELECT what FROM lookup_retry WHERE track_id = ?1");
  std::unordered_map<std::string, std::optional<core::store::FileStamp>> ignored;
  if (auto rows = core::store::scan_ignore_rows(*store)) ignored = std::move(*rows);

  // One read transaction for the whole listing: a consistent picture, and
  // the database's lock taken once rather than once per file.
  const bool reading = static_cast<bool>(store->db().execute("BEGIN"));
  std::vector<InboxRow> rows;
  rows.reserve(paths.size());
  for (const auto& p : paths) {
    auto line = track_by_path(*track_st, p);
    InboxRow row;
    row.path = p;
    const std::string slashed = slashes(p);
    const bool in_inbox = slashed.starts_with(inbox_prefix);
    row.rel = in_inbox ? slashed.substr(inbox_prefix.size()) : p;
    if (!line) {
      if (auto found = ignored.find(core::store::Store::ignore_key(p)); found != ignored.end()) {
        if (ignored_as_is(found->second, p)) continue;
      }
      row.name = file_name_of(p);
      rows.push_back(std::move(row));
      continue;
    }
    const std::string& status = line->status;
    const bool has_recording = line->recording_id.has_value();
    auto set = [&row](RowState state, std::uint32_t stage, bool stuck) {
      row.state = state;
      row.stage = stage;
      row.stuck = stuck;
    };
    if (slashed.starts_with(duplicates_prefix)) {
      set(RowState::dupe, 1, true);
    } else if (status == "error") {
      set(RowState::unreadable, 0, true);
    } else if (line->needs_review) {
      set(RowState::needs, 1, true);
    } else if (status == "new") {
      set(RowState::working, 0, false);
    } else if (status == "embedded") {
      set(RowState::working, 1, false);
    } else if (!has_recording && (status == "tagged" || status == "identified" || status == "unidentified")) {
      set(RowState::needs, 1, true);
    } else if (has_recording && status == "identified") {
      set(RowState::working, 2, false);
    } else {
      set(RowState::ready, 4, false);
    }
    row.error = line->error;
    if (status == "embedded" && retry_st) {
      if (retry_reason(*retry_st, line->id) == std::optional<std::string>("no-acoustid-key")) {
        row.error = "Waiting for AcoustID — no key on this device";
      }
    }
    row.name = !line->title.empty() && has_recording ? line->title : file_name_of(p);
    if (line->track_no && *line->track_no > 0) row.num = track_number_text(*line->track_no);
    if (line->duration && *line->duration > 0) row.dur = duration_text(*line->duration);
    row.id = line->id;
    rows.push_back(std::move(row));
  }

  // Files that left: known last time, not listed now.
  std::set<std::int64_t> listed;
  for (const auto& row : rows)
    if (row.id >= 0) listed.insert(row.id);
  std::vector<InboxRow> gone;
  for (auto it = state.by_id.begin(); it != state.by_id.end();) {
    if (listed.count(it->first)) {
      ++it;
      continue;
    }
    gone.push_back(std::move(it->second));
    it = state.by_id.erase(it);
  }
  if (!gone.empty()) {
    if (auto path_st = store->db().prepare("SELECT path, COALESCE(title, '') FROM tracks WHERE id = ?1")) {
      for (auto& old : gone) {
        auto now = path_and_title(*path_st, old.id);
        if (!now) continue;
        std::error_code ec;
        if (!fs::exists(now->first, ec)) continue;
        if (is_under(now->first, inbox)) continue;
        if (state.library_dir && !is_under(now->first, *state.library_dir)) continue;
        InboxRow row = old;
        if (!now->second.empty()) row.name = now->second;
        row.rel = "Library · " + file_name_of(now->first);
        row.path = now->first;
        row.stage = 4;
        row.stuck = false;
        row.state = RowState::ready;
        std::erase_if(state.moved, [&](const InboxRow& r) { return r.id == row.id; });
        state.moved.insert(state.moved.begin(), std::move(row));
      }
    }
  }
  if (reading) (void)store->db().execute("COMMIT");
  for (const auto& row : rows)
    if (row.id >= 0) state.by_id[row.id] = row;
  if (state.moved.size() > kMovedRowsKept) state.moved.resize(kMovedRowsKept);

  auto weight = [](RowState s) {
    switch (s) {
      case RowState::needs:
      case RowState::dupe: return 0;
      case RowState::unreadable: return 1;
      case RowState::working:
      case RowState::unscanned: return 2;
      case RowState::ready: return 3;
    }
    return 3;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const InboxRow& a, const InboxRow& b) { return weight(a.state) < weight(b.state); });
  state.rows = std::move(rows);
  state.folder_label = folder_label(inbox);
  return true;
}

}  // namespace tolvar::engine::inbox
