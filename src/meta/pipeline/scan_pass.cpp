#include "meta/pipeline/scan_pass.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/lap.h"
#include "core/folders/folder_state.h"
#include "core/models/runtime.h"
#include "core/store/bulk.h"
#include "core/store/scan.h"
#include "core/store/store.h"
#include "meta/organize/move_journal.h"
#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/identify_chain.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/scan_steps.h"
#include "meta/todo/file_tag_capture.h"

namespace tolvar::meta::pipeline {

namespace {

// The catching up on older songs takes this many a pass, so a large
// library is caught up over several scans.
constexpr std::int64_t kRecaptureLimit = 2000;
constexpr std::int64_t kHandsOffShareLimit = 2000;

enum class Branch { offline, hands_off, online };

struct PassState {
  Pipeline& p;
  const core::models::EnvHandle& env;
  const ProgressReporter& progress;
  const StopFlag& stop;
  const core::store::ScanSummary& walk;
  std::int64_t mark = 0;
  base::LapTimer& timer;
};

// Whether the walk found nothing and nobody but the measuring wrote since.
bool nothing_changed(const PassState& s, std::uint64_t measured) {
  const auto& w = s.walk;
  return w.registered == 0 && w.marked_missing == 0 && w.moved == 0 &&
         s.p.store.total_changes() - static_cast<std::int64_t>(measured) == s.mark;
}

base::Result<void> text_vectors_step(PassState& s, std::uint64_t measured) {
  const bool ran = TRY(text_vectors(s.p, s.env, s.progress, nothing_changed(s, measured)));
  s.timer.lap(ran ? "text_vectors" : "text_vectors (skipped, nothing changed)");
  return {};
}

// True when the branch ran to its end, false when a stop ended it.
base::Result<bool> offline_steps(PassState& s) {
  const bool read = TRY(fingerprint_new(s.p.store, s.progress, s.stop));
  if (!read) return false;
  s.timer.lap("fingerprint_new");
  const std::uint64_t measured = TRY(measure_missing(s.p.store, s.progress, s.stop));
  s.timer.lap("measure_missing");
  TRY(file_identity(s.p.store, s.progress, s.stop));
  s.timer.lap("file_identity");
  const bool listened = TRY(listen_after_tags(s.p, s.env, s.progress, s.stop));
  if (!listened) return false;
  s.timer.lap("listen_after_tags");
  TRY(text_vectors_step(s, measured));
  return true;
}

base::Result<bool> online_steps(PassState& s) {
  const bool identified = TRY(embed_and_identify(s.p, s.env, s.progress, s.stop));
  if (!identified) return false;
  s.timer.lap("embed_and_identify");
  const std::uint64_t measured = TRY(measure_missing(s.p.store, s.progress, s.stop));
  s.timer.lap("measure_missing");
  s.timer.lap("popularity");
  TRY(text_vectors_step(s, measured));
  return true;
}

}  // namespace

base::Result<ScanOutcome> scan_pass(Pipeline& p, std::span<const std::string> roots, const ProgressReporter& progress,
                                    const StopFlag& stop, bool check_unchanged, const GalaxyRefresh& refresh) {
  const auto env = TRY(core::models::ort_environment());
  std::optional<std::uint64_t> hash_before;
  if (check_unchanged) hash_before = TRY(core::store::library_content_hash(p.store));
  if (auto replayed = organize::replay_moves(p.store); !replayed) {
    fmt::print(stderr, "tolvar: replaying file moves: {}\n", replayed.error().chain());
  }
  base::LapTimer timer("scan stage");
  const auto walk = TRY(core::store::scan_library(p.store, roots));
  timer.lap("scan (walk + store)");
  PassState s{p, env, progress, stop, walk, p.store.total_changes(), timer};
  if (progress) progress(Progress{"", walk.files_seen, walk.files_seen, kPhaseScanning});
  TRY(todo::capture_new_file_tags(p.store));
  timer.lap("capture_new");
  TRY(todo::capture_all_missing(p.store));
  timer.lap("capture_all_missing");
  TRY(todo::recapture_outdated(p.store, kRecaptureLimit));
  timer.lap("recapture_outdated");

  const Branch branch = core::folders::hands_off() ? Branch::hands_off
                        : p.todo.online            ? Branch::online
                                                   : Branch::offline;
  bool stopped = false;
  if (branch == Branch::online) {
    stopped = !TRY(online_steps(s));
  } else {
    stopped = !TRY(offline_steps(s));
    // Sharing is never a reason to fail or stop the pass.
    if (!stopped && branch == Branch::hands_off && !flag_set(stop)) {
      (void)share_unidentified_pass(p, kHandsOffShareLimit, &stop);
    }
  }

  if (check_unchanged && walk.registered == 0 && walk.marked_missing == 0 && walk.moved == 0 && walk.linked == 0) {
    if (TRY(core::store::library_content_hash(p.store)) == *hash_before) return Unchanged{};
  }
  auto chart = stopped ? TRY(refresh.quiet(p.store)) : TRY(refresh.loud(p.store, progress));
  return Charted{std::move(chart)};
}

}  // namespace tolvar::meta::pipeline
