#include "ui/shell/links.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/log.h"

extern char** environ;

namespace tolvar::ui {

namespace {

constexpr std::array<Credit, kCreditCount> kCredits = {{
    {"GTK", "Desktop app framework", "LGPL-2.1", "https://www.gtk.org"},
    {"Svelte", "User interface", "MIT", "https://svelte.dev"},
    {"WebKitGTK", "Draws the window", "LGPL-2.1", "https://webkitgtk.org"},
    {"FFmpeg", "Audio decoding", "LGPL-2.1", "https://ffmpeg.org"},
    {"ALSA", "Playback", "LGPL-2.1", "https://www.alsa-project.org"},
    {"ONNX Runtime", "Runs the listening and reading models", "MIT", "https://onnxruntime.ai"},
    {"Chromaprint", "Audio fingerprints", "LGPL-2.1", "https://acoustid.org/chromaprint"},
    {"SQLite", "Library store", "Public domain", "https://sqlite.org"},
    {"Schibsted Grotesk", "Typeface", "OFL-1.1", "https://github.com/schibsted/schibsted-grotesk"},
    {"JetBrains Mono", "Typeface", "OFL-1.1", "https://www.jetbrains.com/lp/mono/"},
    {"IBM Plex", "Typeface (interface font choice)", "OFL-1.1", "https://www.ibm.com/plex/"},
    {"Manrope", "Typeface (interface font choice)", "OFL-1.1", "https://manropefont.com"},
    {"Listening model", "MERT-v1-95M by m-a-p: audio embeddings, the sound map (190 MB)", "CC BY-NC 4.0",
     "https://huggingface.co/m-a-p/MERT-v1-95M"},
    {"Reading model", "bge-small-en-v1.5 by BAAI: text embeddings, the words map", "MIT",
     "https://huggingface.co/BAAI/bge-small-en-v1.5"},
    {"AcoustID", "Fingerprint matching", "CC BY-SA 3.0 · mapping CC0", "https://acoustid.org"},
    {"MusicBrainz", "Track identification data: identity, titles, albums and tags", "CC0 / CC BY-NC-SA",
     "https://musicbrainz.org"},
    {"Last.fm",
     "Tags, popularity, track and album wikis and artist bios. Wiki and bio text is user-contributed on Last.fm and "
     "written into your files with that source.",
     "API terms · CC BY-SA", "https://www.last.fm"},
    {"Discogs",
     "Genres and styles. This application uses Discogs' API but is not affiliated with, sponsored or endorsed by "
     "Discogs. 'Discogs' is a trademark of Zink Media, LLC.",
     "API terms", "https://www.discogs.com"},
}};

std::mutex g_program_lock;
std::string g_program;

std::string browser_program() {
  std::lock_guard lock(g_program_lock);
  return g_program.empty() ? "xdg-open" : g_program;
}

bool is_web_address(std::string_view address) {
  if (address.size() < 7) return false;
  std::string head(address.substr(0, 8));
  for (auto& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return head.starts_with("http://") || head.starts_with("https://");
}

}  // namespace

const Credit& credit_row(std::size_t index) { return kCredits.at(index); }

nlohmann::json credit_json(std::size_t index) {
  const Credit& c = credit_row(index);
  nlohmann::json row = nlohmann::json::object();
  row["n"] = c.n;
  row["what"] = c.what;
  row["lic"] = c.lic;
  row["url"] = c.url;
  return row;
}

namespace {

// Starts the opener with `arg` as its one argument (no shell) and forgets
// it; the system error's text when it can't be started.
std::optional<std::string> start_opener(const std::string& arg) {
  const std::string program = browser_program();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener gets nothing of ours: no input, and its output goes nowhere.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::string(std::strerror(err));
  // Nobody waits for the opener; this only keeps it from lingering as a
  // zombie once it ends.
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

}  // namespace

base::Result<void> open_in_browser(std::string_view address, std::string_view area) {
  if (!is_web_address(address)) {
    base::log_line(fmt::format("{}: not a web address, not opening {}", area, address));
    return base::fail("That isn't a web address.");
  }
  if (auto why = start_opener(std::string(address))) {
    base::log_line(fmt::format("{}: open {}: {}", area, address, *why));
    return base::fail(fmt::format("Couldn't open the browser: {}", *why));
  }
  return {};
}

base::Result<void> open_folder(const std::string& path, std::string_view area) {
  if (auto why = start_opener(path)) {
    base::log_line(fmt::format("{}: open {}: {}", area, path, *why));
    return base::fail(fmt::format("Couldn't open the folder: {}", *why));
  }
  return {};
}

base::Result<void> open_link(std::size_t index, bool no_open) {
  if (index >= kCreditCount || !credit_row(index).url.starts_with("https://")) return base::fail("not a credit");
  const std::string_view url = credit_row(index).url;
  if (no_open) {
    base::log_line(fmt::format("about: TOLVAR_NO_OPEN_LINKS=1, not opening {}", url));
    return {};
  }
  return open_in_browser(url, "about");
}

bool links_switched_off() { return base::process_env().get("TOLVAR_NO_OPEN_LINKS") == std::optional<std::string>("1"); }

void detail::set_browser_program_for_test(std::string program) {
  std::lock_guard lock(g_program_lock);
  g_program = std::move(program);
}

}  // namespace tolvar::ui
