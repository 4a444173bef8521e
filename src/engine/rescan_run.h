#pragma once
// Rescan and Reprocess: a list of songs goes through the metadata pipeline
// again, the songs it touched are filed into the Library, the galaxy is
// charted anew, and one status text tells the user how it went. Everything
// goes out as engine events; nothing is returned.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/pipeline_entries.h"
#include "engine/worker_context.h"
#include "engine/worker_events.h"
#include "sync/oplog/reprocess_claim.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

enum class RunKind { Rescan, Reprocess };

// "Rescan" or "Reprocess".
std::string_view run_label(RunKind kind);

// "Reprocessing on {device} · started {HH:MM}", the time of day in UTC.
std::string claim_text(const sync::oplog::ReprocessClaim& claim);

// Makes sure the model files are in the models folder, downloading the
// missing ones from `base_url` with progress events; the error's text.
std::optional<std::string> ensure_models(const std::filesystem::path& models, WorkerEventContext& events,
                                         std::string_view base_url);
// The same from the program's model server.
std::optional<std::string> ensure_models(const std::filesystem::path& models, WorkerEventContext& events);

// How a run reaches the reprocess claim it works under; the op-log's own
// unless a test gives others.
struct ClaimAccess {
  std::function<base::Result<bool>(std::int64_t now_ms)> renew;
  std::function<base::Result<std::optional<sync::oplog::ReprocessClaim>>()> active;
};
ClaimAccess op_log_claims(core::store::Store& store);

struct RunInputs {
  core::store::Store& store;
  const WorkerContext& context;
  std::span<const std::int64_t> track_ids;
  StopFlag& stop;
  WorkerEventContext& events;
  RunKind kind = RunKind::Rescan;
  // Must hold `reprocess` and `widen_to_albums`.
  const PipelineEntries& entries;
  ClaimAccess claims;
  // Where the models come from; empty for the program's model server.
  std::string models_url;
};

void rescan_run(const RunInputs& in);

}  // namespace tolvar::engine
