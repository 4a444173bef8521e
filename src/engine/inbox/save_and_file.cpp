#include "engine/inbox/save_and_file.h"

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/inbox/listing.h"
#include "engine/job_queue.h"

namespace tolvar::engine::inbox {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_generation{0};

constexpr auto kLookEvery = std::chrono::milliseconds(300);
constexpr auto kGiveUpAfter = std::chrono::seconds(90);

void report(std::string text) {
  publish_event(EngineEvent::InboxEnded{EngineEvent::InboxEnded::Action::save_and_file, false, std::move(text)});
}

std::vector<std::string> split_parts(const std::string& text) {
  static constexpr std::string_view kSep = " · ";
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(kSep, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + kSep.size();
  }
}

}  // namespace

const char* outcome_kind_name(InboxActionOutcome::Kind kind) {
  switch (kind) {
    case InboxActionOutcome::Kind::confirm: return "confirm";
    case InboxActionOutcome::Kind::nothing: return "nothing";
    case InboxActionOutcome::Kind::refused: return "refused";
    case InboxActionOutcome::Kind::started: return "started";
  }
  return "nothing";
}

std::uint64_t save_and_file_generation() { return g_generation.load(); }

std::optional<std::string> save_status_text(const SaveOutcomeNote& status) {
  const std::string text = status.failed ? fmt::format("Couldn't save: {}", status.text) : status.text;
  auto concerns = [](const std::string& t) {
    return t.find("not filed") != std::string::npos || t.find("Couldn't save") != std::string::npos;
  };
  if (!concerns(text)) return std::nullopt;
  std::string out;
  for (const auto& part : split_parts(text)) {
    if (!concerns(part)) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  std::string reworded;
  static constexpr std::string_view kNotFiled = "not filed";
  std::size_t start = 0;
  for (;;) {
    const auto at = out.find(kNotFiled, start);
    if (at == std::string::npos) break;
    reworded += out.substr(start, at - start);
    reworded += "Saved, but not filed";
    start = at + kNotFiled.size();
  }
  reworded += out.substr(start);
  return reworded;
}

base::Result<std::optional<std::string>> track_path_now(const std::string& db_path, std::int64_t track_id) {
  auto store = TRY(core::store::Store::open(db_path));
  auto st = TRY(store.db().prepare("SELECT path FROM tracks WHERE id = ?1"));
  return path_by_id(st, track_id);
}

InboxActionOutcome request_save_and_file(const InboxHandle& handle, std::int64_t row, const std::string& title,
                                         const std::string& artist, const std::string& album) {
  SaveWatch watch;
  {
    std::lock_guard lock(handle->lock);
    const InboxRow* found = resolve_row(*handle, row);
    if (!found) return InboxActionOutcome::nothing();
    watch.track_id = found->id;
    watch.path = found->path;
    if (handle->inbox_dir) {
      fs::path parent = fs::path(*handle->inbox_dir).parent_path();
      if (!parent.empty()) watch.music_root = parent;
    }
    watch.db_path = handle->db_path;
  }
  if (watch.track_id < 0) return InboxActionOutcome::refused("Scan first: this file isn't in the library yet.");
  const std::string t(base::trim_white_space(title));
  const std::string a(base::trim_white_space(artist));
  if (t.empty() || a.empty()) return InboxActionOutcome::refused("Add at least a title and an artist.");
  if (!store_is_open()) return InboxActionOutcome::refused("Needs the library store");
  clear_last_save_outcome();
  Job::SaveAndFile job;
  job.edit.tracks = {watch.track_id};
  job.edit.fields.title = t;
  job.edit.fields.artist = a;
  if (std::string al(base::trim_white_space(album)); !al.empty()) job.edit.fields.album = std::move(al);
  send_job(Job(std::move(job)));
  watch.generation = ++g_generation;
  try {
    std::thread(save_and_file_watch, std::move(watch)).detach();
  } catch (const std::system_error& e) {
    // The job is queued all the same; only the report is lost.
    base::log_line(fmt::format("inbox: save and file: no watcher: {}", e.what()));
  }
  return InboxActionOutcome::started("Saving and filing…");
}

void save_and_file_watch(SaveWatch watch) {
  try {
    if (!watch.sleep) watch.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const auto start = base::clock().steady_now();
    std::optional<std::string> filed;
    for (;;) {
      watch.sleep(kLookEvery);
      if (g_generation.load() != watch.generation) return;
      if (watch.db_path) {
        std::error_code ec;
        if (fs::exists(*watch.db_path, ec)) {
          if (auto now = track_path_now(*watch.db_path, watch.track_id); now && *now && **now != watch.path) {
            filed = **now;
            break;
          }
        }
      }
      if (auto status = last_save_outcome()) {
        if (auto sentence = save_status_text(*status)) return report(std::move(*sentence));
      }
      if (base::clock().steady_now() - start > kGiveUpAfter) {
        return report("Saved. Filing is taking a while: it shows here once it's in the Library.");
      }
    }
    fs::path folder = fs::path(*filed).parent_path();
    if (watch.music_root && base::path_inside(folder, *watch.music_root)) {
      folder = folder.lexically_relative(*watch.music_root);
    }
    std::string shown = base::path_text(folder);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    report(fmt::format("Saved and filed to {}.", shown));
  } catch (...) {
    base::log_line("inbox: save and file: the watcher stopped unexpectedly");
  }
}

}  // namespace tolvar::engine::inbox
