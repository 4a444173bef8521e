#pragma once
// What the background listening pass works with besides its store: the
// listening pipeline and, when this installation can reach it, the vendor's
// shared cache; and the one line of the log that says which device listens.

#include <filesystem>
#include <string>

#include "base/env.h"
#include "base/error.h"
#include "core/models/device_benchmark.h"
#include "meta/pipeline/listen_song.h"

namespace tolvar::engine::listening {

// The cache's address is TOLVAR_CACHE_URL, looked up like the service keys
// (the environment, else keys.env or .env in the data folder), else the
// vendor's own. When no cache identity can be had the pass goes on without a
// cache client, saying so on standard error. `share_ok` says whether songs
// may be shared with the cache.
base::Result<meta::pipeline::ListenCtx> listen_ctx_new(core::store::Store& store,
                                                       const std::filesystem::path& models,
                                                       const std::filesystem::path& data_folder, bool share_ok,
                                                       const base::Env& vars = base::process_env());

// "listening on CPU (CPU 0.42 s/window; DirectML includes rest breaks) ·
// coverage tier 25 % · measured 2026-12-18 03:00 UTC on <machine key>".
std::string device_pick_text(const core::models::DeviceBenchmark& benchmark);

}  // namespace tolvar::engine::listening
