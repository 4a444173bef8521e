#include "meta/pipeline/identify_chain.h"

#include <chrono>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/identify.h"
#include "meta/pipeline/identify_batch.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/scan_steps.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::pipeline {

namespace {

using core::store::Store;
using core::store::TrackStatus;

// Two connections now write, so each waits for the other's transactions.
constexpr std::chrono::seconds kSharedBusyTimeout{30};

StepResult read_beside_identifying(Pipeline& p, std::vector<core::store::TrackFileRow> fresh, Store reader,
                                   const ProgressReporter& progress, const StopFlag& stop) {
  p.store.db().set_busy_timeout(kSharedBusyTimeout);
  TRY(release_due_retries(p));
  const auto waiting = TRY(tracks_to_identify(p));
  std::vector<ReadJob> jobs;
  jobs.reserve(fresh.size());
  for (auto& row : fresh) jobs.push_back({row.id, std::move(row.path)});
  std::unordered_set<std::int64_t> attempted;
  std::vector<core::store::ToIdentify> tracks;
  std::vector<TagItem> items;
  IdentifyRunInputs in{jobs,  jobs.size(), stop,     p, attempted, tracks, items, 2 * (jobs.size() + waiting.size()),
                       progress};
  in.reader_store = std::move(reader);
  if (!TRY(identify_batch(in))) return false;
  const std::uint64_t total = 2 * tracks.size();
  TRY(tag_stage(p, std::move(tracks), std::move(items), total, progress, stop));
  return true;
}

StepResult one_after_the_other(Pipeline& p, const ProgressReporter& progress, const StopFlag& stop) {
  if (!TRY(fingerprint_new(p.store, progress, stop))) return false;
  TRY(identify_waiting(p, progress, stop));
  return true;
}

}  // namespace

base::Result<void> identify_waiting(Pipeline& p, const ProgressReporter& progress, const StopFlag& stop) {
  if (core::folders::hands_off() || !p.todo.online) return file_identity(p.store, progress, stop);
  TRY(release_due_retries(p));
  auto rows = TRY(tracks_to_identify(p));
  const std::uint64_t total = 2 * rows.size();
  std::vector<TagItem> items;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A stop drops what was found so far: the tag stage runs next time.
    if (flag_set(stop)) return {};
    if (auto match = TRY(identify_track(p, rows[i]))) items.emplace_back(i, std::move(*match));
    if (progress) progress(Progress{rows[i].path, i + 1, total, kPhaseIdentifying});
  }
  TRY(tag_stage(p, std::move(rows), std::move(items), total, progress, stop));
  if (!flag_set(stop)) share_local_vectors(p, stop);
  return {};
}

StepResult embed_and_identify(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& given,
                              const StopFlag& stop) {
  // The reading thread's hand-over reports unconditionally.
  const ProgressReporter progress = given ? given : ProgressReporter([](const Progress&) {});
  auto fresh = TRY(p.store.tracks_with_status(TrackStatus::New));
  std::optional<Store> reader;
  if (!fresh.empty()) reader = TRY(p.store.reopen());
  const bool carry_on = reader ? TRY(read_beside_identifying(p, std::move(fresh), std::move(*reader), progress, stop))
                               : TRY(one_after_the_other(p, progress, stop));
  if (!carry_on) return false;
  return listen_after_tags(p, env, progress, stop);
}

}  // namespace tolvar::meta::pipeline
