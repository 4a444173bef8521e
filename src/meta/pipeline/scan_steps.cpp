#include "meta/pipeline/scan_steps.h"

#include <algorithm>
#include <optional>
#include <vector>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "core/analysis/axis_measures.h"
#include "core/analysis/decode.h"
#include "core/analysis/features.h"
#include "core/models/device_benchmark.h"
#include "core/store/measure_file.h"
#include "core/store/store.h"
#include "core/store/title_from_name.h"
#include "meta/pipeline/commit_batches.h"
#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/listen_step.h"
#include "meta/pipeline/ordered_reads.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/tag_rows.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::pipeline {

using core::store::TrackStatus;

namespace {

// Without a benchmark the listening keeps to a quarter of the processor.
constexpr double kDefaultListenShare = 0.25;

void report(const ProgressReporter& progress, std::string text, std::uint64_t done, std::uint64_t total,
            std::uint8_t phase) {
  if (progress) progress(Progress{std::move(text), done, total, phase});
}

// Reading a file's measures never throws across the pool.
base::Result<core::store::FileMeasures> read_measures(const std::string& path) {
  try {
    return core::store::read_file_measures(path);
  } catch (const std::exception& e) {
    return base::fail(std::string("reading the file failed: ") + e.what());
  }
}

}  // namespace

StepResult fingerprint_new(core::store::Store& store, const ProgressReporter& progress, const StopFlag& stop) {
  const auto rows = TRY(store.tracks_with_status(TrackStatus::New));
  if (rows.empty()) return true;
  // Decoding is the slow part and needs no store; every write, report and
  // stop check stays here, in id order.
  OrderedReads<base::Result<core::store::FileMeasures>> reads(
      rows.size(), [&rows](std::size_t i) { return read_measures(rows[i].path); }, "scan-read");
  CommitBatches commits(store.db(), true);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (flag_set(stop)) return false;
    // An unreadable file is the track's error, not the step's.
    TRY(core::store::store_file_measures(store, rows[i].id, reads.take(i)));
    TRY(commits.after_song());
    report(progress, rows[i].path, i + 1, rows.size(), kPhaseReading);
  }
  return true;
}

base::Result<std::uint64_t> measure_missing(core::store::Store& store, const ProgressReporter& progress,
                                            const StopFlag& stop) {
  const std::int64_t mark = store.total_changes();
  if (auto refreshed = store.refresh_stale_axes(); !refreshed) {
    fmt::print(stderr, "tolvar: graph axes: refresh failed ({}); tried again next pass\n",
               refreshed.error().chain());
  }
  const auto features = TRY(store.tracks_missing_features());
  const auto measures = TRY(store.tracks_missing_measures());
  struct Work {
    const core::store::TrackFileRow* row;
    bool features = false;
    bool measures = false;
  };
  std::vector<Work> work;
  work.reserve(features.size() + measures.size());
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const auto& row : features) {
    at.emplace(row.id, work.size());
    work.push_back({&row, true, false});
  }
  for (const auto& row : measures) {
    if (auto known = at.find(row.id); known != at.end()) {
      work[known->second].measures = true;
    } else {
      work.push_back({&row, false, true});
    }
  }

  for (std::size_t i = 0; i < work.size() && !flag_set(stop); ++i) {
    const auto& row = *work[i].row;
    // One decode serves both measurements; a file that can't be opened waits
    // for the next pass.
    if (auto audio = core::analysis::probe_audio(row.path)) {
      if (work[i].features) TRY(store.put_audio_features(row.id, core::analysis::measure_features(*audio)));
      if (work[i].measures) {
        if (auto measured = core::analysis::axis_measures(*audio); measured && *measured) {
          TRY(store.put_measures(row.id, (*measured)->values()));
        }
      }
    }
    report(progress, row.path, i + 1, work.size(), kPhaseReading);
  }
  return static_cast<std::uint64_t>(store.total_changes() - mark);
}

base::Result<void> file_identity(core::store::Store& store, const ProgressReporter& progress, const StopFlag& stop) {
  const auto rows = TRY(store.tracks_with_status(TrackStatus::Embedded));
  CommitBatches commits(store.db(), true);
  for (std::size_t i = 0; i < rows.size() && !flag_set(stop); ++i) {
    const auto& row = rows[i];
    const tags::FileTags file = tags::read_file_tags_plain(row.path);
    core::store::TrackIdentity identity;
    identity.title = file.title.or_else([&] { return core::store::title_from_filename(row.path); })
                         .value_or(std::string());
    identity.artist = file.artist.value_or(std::string());
    identity.album = file.album;
    identity.album_artist = file.album_artist;
    if (file.track) identity.track_no = *file.track;
    identity.title_source = "File";
    identity.album_source = "File";
    identity.artist_source = "File";
    TRY(store.set_identity(row.id, identity));
    TRY(store_file_tag_rows(store, row.id, file));
    TRY(commits.after_song());
    report(progress, row.path, i + 1, rows.size(), kPhaseIdentifying);
  }
  return {};
}

StepResult listen_after_tags(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                             const StopFlag& stop) {
  if (p.listen && !flag_set(stop)) return listen_missing(p, env, progress, stop);
  return !flag_set(stop);
}

OpenAudioSession audio_session_opener(core::models::EnvHandle env) {
  return [env = std::move(env)](const Pipeline& p) {
    return core::models::embed_session(env, p.models_dir / core::models::kAudioModelFile);
  };
}

StepResult listen_missing(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                          const StopFlag& stop) {
  return listen_missing_with(p, audio_session_opener(env), progress, stop);
}

StepResult listen_missing_with(Pipeline& p, const OpenAudioSession& open, const ProgressReporter& progress,
                               const StopFlag& stop) {
  auto lists = TRY(p.store.tracks_to_listen(core::models::kAudioModelId, core::models::kAudioPreprocVersion));
  std::vector<ListenItem> items = std::move(lists.managed);
  items.insert(items.end(), std::make_move_iterator(lists.others.begin()),
               std::make_move_iterator(lists.others.end()));
  if (items.empty()) return true;
  std::stable_sort(items.begin(), items.end(), [](const ListenItem& a, const ListenItem& b) { return a.path < b.path; });

  auto session = TRY(open(p));
  double share = kDefaultListenShare;
  if (auto benchmark = core::models::device_benchmark_cached()) {
    share = static_cast<double>(core::models::device_share(*benchmark).share) / 100.0;
  }
  const std::uint64_t total = items.size();
  TRY(listen_step(
      p.store, session, items, [&stop] { return flag_set(stop); }, share, {},
      [&](std::size_t position, const ListenItem& item, const ListenOutcome& outcome) {
        if (!outcome) {
          fmt::print(stderr, "tolvar: listening to {}: {}\n", item.path, outcome.error().chain());
        } else if (*outcome) {
          (void)share_track(p, item.id);
        }
        report(progress, item.path, position + 1, total, kPhaseReading);
      }));
  return !flag_set(stop);
}

base::Result<bool> text_vectors(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                                bool skip_if_idle) {
  return text_vectors_with(p, text_model_opener(p, env), progress, skip_if_idle);
}

base::Result<bool> text_vectors_with(Pipeline& p, const OpenTextModel& open, const ProgressReporter& progress,
                                     bool skip_if_idle) {
  if (skip_if_idle && !TRY(text_vectors_due(p))) return false;
  const auto vectors = TRY(build_text_vectors(p, open, progress));
  const auto tracks = TRY(p.store.tracks_with_text_tags());
  TRY(track_text_vectors(p, tracks, vectors));
  return true;
}

}  // namespace tolvar::meta::pipeline
