#include "ui/inbox/inbox_area.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/thread.h"
#include "engine/job_queue.h"
#include "core/settings/ui_prefs.h"
#include "engine/inbox/album_detail.h"
#include "engine/inbox/page.h"
#include "ui/inbox/view_text.h"
#include "ui/player/player_views.h"
#include "ui/shell/areas.h"
#include "ui/shell/cover_server.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

namespace fs = std::filesystem;
namespace inbox = engine::inbox;
using json = nlohmann::ordered_json;

namespace {

std::vector<std::pair<std::int64_t, std::string>> row_keys(const inbox::InboxPage& page) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  rows.reserve(page.rows.size());
  for (const auto& r : page.rows) rows.emplace_back(r.id, r.file);
  return rows;
}

// The nearest folder holding every path, by whole path parts; none when
// none does. Text is enough here: the paths are built from one folder.
std::optional<std::string> album_folder(const std::vector<std::string>& paths) {
  std::string folder = paths.front();
  auto holds = [&](const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder.ends_with('/') || path[folder.size()] == '/');
  };
  for (;;) {
    const auto cut = folder.find_last_of('/');
    if (cut == std::string::npos) return std::nullopt;
    folder.resize(cut == 0 ? 1 : cut);
    if (std::all_of(paths.begin(), paths.end(), holds)) return folder;
    if (cut == 0) return std::nullopt;
  }
}

std::string folder_state(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) return "ok";
  return ec == std::errc::no_such_file_or_directory ? "missing" : "unreadable";
}

// "." parts dropped, ".." taking the part before it, "\" as "/", no trailing "/".
std::string cleaned(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : fs::path(path)) {
    const std::string text = base::path_text(part);
    if (text == ".") continue;
    if (text == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(text);
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += p;
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

bool file_inbox_pref() {
  const auto path = core::settings::ui_prefs_path();
  return core::settings::ui_prefs(path ? std::optional<fs::path>(path->parent_path()) : std::nullopt).file_inbox;
}

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json outcome_json(const inbox::InboxActionOutcome& o) {
  return json{{"kind", inbox::outcome_kind_name(o.kind)}, {"text", o.kind == inbox::InboxActionOutcome::Kind::nothing ? std::string() : o.text}};
}

bool folder_inside_inbox(const std::string& path, const std::string& inbox) {
  const std::string p = cleaned(path);
  const std::string i = cleaned(inbox);
  return p == i || (p.size() > i.size() && p.compare(0, i.size(), i) == 0 && p[i.size()] == '/');
}

std::string InboxArea::view(std::uint32_t filter, const std::string& query, std::int32_t selected,
                            std::uint64_t gen) {
  std::lock_guard lock(screen_lock);
  auto& s = screen;
  std::optional<std::pair<std::int64_t, std::string>> remembered;
  if (selected >= 0 && gen == s.gen && static_cast<std::size_t>(selected) < s.rows.size()) {
    remembered = s.rows[static_cast<std::size_t>(selected)];
  }
  const bool narrowed = filter != 0 || !base::trim_white_space(query).empty();
  inbox::InboxPage whole = inbox::build_inbox_page(engine, 0, "", -1);
  std::optional<inbox::InboxPage> narrow;
  if (narrowed) narrow = inbox::build_inbox_page(engine, filter, query, -1);
  inbox::InboxPage& asked = narrow ? *narrow : whole;

  constexpr auto kMoved = static_cast<std::int32_t>(inbox::GroupKind::moved);
  std::int32_t waiting = 0;
  s.album_tracks.clear();
  s.album_labels.clear();
  for (const auto& a : whole.albums) {
    if (a.kind != kMoved) ++waiting;
    std::vector<std::int64_t> ids;
    ids.reserve(a.songs.size());
    for (const auto& song : a.songs) ids.push_back(song.id);
    s.album_tracks[a.key] = std::move(ids);
    const std::string_view artist = base::trim_white_space(a.artist);
    s.album_labels[a.key] = {artist.empty() ? a.title : fmt::format("{} · {}", a.title, a.artist), a.kind == kMoved};
  }
  JsonText covers;
  covers.open();
  if (inbox_folder) {
    const std::string base = inbox_folder->ends_with('/') ? *inbox_folder : *inbox_folder + "/";
    for (const auto& a : whole.albums) {
      if (a.kind == kMoved || a.songs.empty()) continue;
      std::vector<std::string> paths;
      paths.reserve(a.songs.size());
      for (const auto& song : a.songs) paths.push_back(base + song.file);
      auto folder = album_folder(paths);
      const std::uint64_t id = cover_key(folder, paths.front());
      s.album_covers[a.key] = id;
      covers.field(a.key, cover_key_text(id, s.cover_version));
      s.cover_files[id] = {std::move(folder), std::move(paths)};
    }
  }
  covers.close();
  ++s.gen;
  s.filter = filter;
  s.query = query;
  s.rows = row_keys(asked);
  asked.selected = -1;
  if (remembered) {
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      if (s.rows[i] == *remembered) {
        asked.selected = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  JsonText out;
  // Each song is written three times, some 250 bytes each time.
  out.text().reserve(asked.rows.size() * 800 + 4096);
  write_page(out, asked);
  out.field("gen", s.gen)
      .field("filter", static_cast<std::int32_t>(filter))
      .field("waiting", waiting)
      .field("todo_all", whole.todo_total)
      .raw("covers", covers.text());
  if (inbox_folder) {
    out.field("folder", folder_state(*inbox_folder)).field("folder_path", *inbox_folder);
  } else {
    out.field("folder", "").field("folder_path", "");
  }
  out.field("file_inbox", file_inbox_pref()).close();
  return out.take();
}

std::vector<std::int64_t> InboxArea::album_track_ids(const std::string& key) {
  std::lock_guard lock(screen_lock);
  auto it = screen.album_tracks.find(key);
  return it == screen.album_tracks.end() ? std::vector<std::int64_t>{} : it->second;
}

void InboxArea::refresh_rows_locked() {
  auto page = inbox::build_inbox_page(engine, screen.filter, screen.query, -1);
  auto rows = row_keys(page);
  if (rows != screen.rows) {
    screen.rows = std::move(rows);
    ++screen.gen;
  }
}

json InboxArea::album(const std::string& key) {
  std::optional<inbox::AlbumDetail> detail;
  {
    std::lock_guard lock(screen_lock);
    inbox::build_inbox_page(engine, 0, "", -1);
    {
      std::lock_guard engine_lock(engine->lock);
      detail = inbox::build_album_detail(*engine, key);
    }
    refresh_rows_locked();
  }
  if (!detail) return nullptr;
  std::string cover;
  {
    std::lock_guard lock(screen_lock);
    if (auto it = screen.album_covers.find(key); it != screen.album_covers.end()) {
      cover = cover_key_text(it->second, screen.cover_version);
    }
  }
  json issues = json::array();
  for (const auto& [text, link] : detail->todo_lines) issues.push_back(json{{"text", text}, {"link", link}});
  return json{{"key", detail->key},         {"title", detail->title},   {"sub", detail->sub},
              {"todo", detail->todo},       {"movable", detail->movable}, {"arrived", detail->age},
              {"files", detail->formats},   {"folder_label", detail->folder_label}, {"folder", detail->folder},
              {"quality", detail->quality}, {"issues", std::move(issues)}, {"has_cover", !cover.empty()},
              {"cover_key", cover}};
}

base::Result<std::unique_lock<std::mutex>> InboxArea::guard_row(std::uint64_t gen, std::int32_t row,
                                                               std::int64_t id) {
  std::unique_lock lock(screen_lock);
  const bool known = gen == screen.gen && row >= 0 && static_cast<std::size_t>(row) < screen.rows.size() &&
                     screen.rows[static_cast<std::size_t>(row)].first == id &&
                     inbox::inbox_row_track_id(engine, row).value_or(-1) == id;
  if (!known) return base::fail("stale");
  return lock;
}

void InboxArea::set_wake_sender(std::shared_ptr<InboxWake> sender) {
  std::lock_guard lock(wake_lock);
  wake_sender = std::move(sender);
}

void InboxArea::wake() {
  std::lock_guard lock(wake_lock);
  if (wake_sender) wake_sender->send(1);
}

void inbox_area_start(Areas& areas) {
  InboxArea& area = areas.inbox;
  if (areas.core.inbox_folder) area.inbox_folder = base::path_text(*areas.core.inbox_folder);
  register_cover_resolver(*areas.core.cover_resolvers, [&area](std::uint64_t id) -> std::optional<CoverRef> {
    std::lock_guard lock(area.screen_lock);
    auto it = area.screen.cover_files.find(id);
    if (it == area.screen.cover_files.end()) return std::nullopt;
    return CoverRef{it->second.first, it->second.second};
  });
}

std::vector<UiEvent> inbox_events(const AreaEvent& event, const HandlerContext& context) {
  InboxArea& area = context.areas.inbox;
  auto changed = [] { return UiEvent::named("inbox_changed", json::object()); };
  switch (event.kind()) {
    case 0:
      inbox::refresh_inbox(area.engine, true);
      return {};
    case 39:
    case 40:
      if (inbox::refresh_inbox(area.engine, false)) return {changed()};
      area.wake();
      return {};
    case 46: {
      std::lock_guard lock(area.screen_lock);
      ++area.screen.cover_version;
      return {changed()};
    }
    case 47: {
      const auto* ended = event.get<engine::EngineEvent::InboxEnded>();
      if (!ended) return {};
      inbox::refresh_inbox(area.engine, true);
      static constexpr const char* kWords[] = {"move", "duplicate", "delete_file", "save_and_file"};
      return {UiEvent::named("inbox_ended", json{{"action", kWords[static_cast<int>(ended->action)]},
                                                 {"text", ended->text},
                                                 {"failed", ended->failed}}),
              changed()};
    }
    case 50: {
      const auto* notice = event.get<engine::EngineEvent::LibraryNotice>();
      const auto* removed = notice ? std::get_if<engine::EngineEvent::LibraryNotice::Removed>(&notice->form) : nullptr;
      if (!removed || !area.removing.exchange(false)) return {};
      if (removed->ok) engine::send_job(engine::Job(engine::Job::Build{}));
      inbox::refresh_inbox(area.engine, true);
      return {UiEvent::named("inbox_removed",
                             json{{"ok", removed->ok}, {"failed", removed->failed}, {"message", removed->message}}),
              changed()};
    }
    case StatusChange::kKind: return {changed()};
    default: return {};
  }
}

void inbox_thread_start(std::shared_ptr<Areas> areas) {
  auto wake = std::make_shared<InboxWake>();
  areas->inbox.set_wake_sender(wake);
  try {
    base::spawn_named("inbox", [areas, wake] {
      while (wake->recv()) {
        try {
          inbox::refresh_inbox(areas->inbox.engine, false);
          ui_outbox_push(*areas, UiEvent::named("inbox_changed", json::object()));
        } catch (...) {
          base::log_line("inbox: the refresh stopped unexpectedly");
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("inbox: no thread: {}", e.what()));
  }
}

}  // namespace tolvar::ui
