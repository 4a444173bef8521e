#pragma once
// The runners around background passes that must never run twice at once:
// the sidecar pass (covers and lyrics files beside the music), the online
// lyrics pass and the listening pass. A sidecar request that arrives while
// its runner is busy makes that runner go round once more.

#include <filesystem>
#include <functional>
#include <variant>

#include "base/error.h"

namespace tolvar::engine {

// One sidecar pass over the library; true when it changed anything.
using SidecarPass = std::function<base::Result<bool>(const std::filesystem::path& db)>;
using LyricsPass = std::function<base::Result<void>(const std::filesystem::path& db)>;

// What happens when a sidecar runner ends.
struct SidecarPlain {};
struct SidecarCallback {
  std::function<void(bool changed)> done;  // any successful pass of the run changed something
};
struct SidecarEvent {};  // publishes the library notice that the pass finished
using SidecarCompletion = std::variant<SidecarPlain, SidecarCallback, SidecarEvent>;

// Dropped while the music folders are being moved; otherwise runs the pass
// on a thread of its own, or has the busy runner run it once more.
void request_sidecar_pass(std::filesystem::path db, SidecarCompletion completion, SidecarPass pass);

// The library's sidecar pass, installed once the folder watcher provides
// it. Until then a spawn request has nothing to run and does nothing.
void install_sidecar_pass(SidecarPass pass);
// Runs the installed sidecar pass over the library on a thread of its own,
// its end published as the library notice (as `request_sidecar_pass`).
void sidecar_pass_spawn(const std::filesystem::path& db);

// Starts the online lyrics runner unless one runs; false when one did.
bool start_lyrics_pass(std::filesystem::path db, LyricsPass pass);

// The body of the "listening" thread: runs the pass and, when it fails,
// logs it and has the page's listening status reset.
void listening_runner(const std::function<base::Result<void>()>& pass);
// The shell installs how the listening status is reset and pushed to the
// page once the pass stopped on a failure.
void install_listen_status_reset(std::function<void()> reset);

bool sidecar_running();
bool lyrics_running();

}  // namespace tolvar::engine
