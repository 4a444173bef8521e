#include "meta/pipeline/re_embed.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/models/embed.h"
#include "core/models/runtime.h"
#include "core/store/measure_file.h"
#include "core/store/store.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/scan_steps.h"

namespace tolvar::meta::pipeline {

namespace {

using core::store::TrackStatus;

struct WorkItem {
  std::int64_t id = 0;
  std::string path;
  std::string status;
};

std::vector<WorkItem> work_items(core::store::Store& store, std::span<const std::int64_t> track_ids) {
  std::vector<WorkItem> out;
  for (const std::int64_t id : track_ids) {
    auto st = store.db().prepare_cached("SELECT path, status FROM tracks WHERE id = ?1");
    if (!st || !(*st)->bind_all(id)) continue;
    auto row = (*st)->step();
    if (!row || !*row) continue;
    WorkItem item{id, (*st)->text(0), (*st)->text(1)};
    if (item.status == core::store::status_text(TrackStatus::Remote)) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(item.path, ec)) continue;
    out.push_back(std::move(item));
  }
  return out;
}

// Songs that were further along keep their status and identification.
bool keeps_status(std::string_view status) {
  return status != core::store::status_text(TrackStatus::New) &&
         status != core::store::status_text(TrackStatus::Error) &&
         status != core::store::status_text(TrackStatus::Embedded);
}

base::Result<void> embed_again(core::store::Store& store, core::models::AudioSession& session, const WorkItem& item) {
  const auto analysis = TRY(core::store::analyse_file(session, item.path));
  TRY(store.put_embedding(item.id, core::models::kAudioModelId, core::models::kAudioPreprocVersion,
                          analysis.embedding, analysis.coverage, analysis.fingerprint.encoded,
                          analysis.fingerprint.duration_s));
  if (keeps_status(item.status)) {
    TRY(store.db().execute("UPDATE tracks SET status = ?2 WHERE id = ?1", item.id, item.status));
  }
  store.put_features(item.id, analysis.features, analysis.measures);
  return {};
}

}  // namespace

base::Result<ReEmbedCounts> re_embed(Pipeline& p, std::span<const std::int64_t> track_ids,
                                     const ProgressReporter& progress, const StopFlag& stop) {
  ReEmbedCounts counts;
  const auto items = work_items(p.store, track_ids);
  if (!items.empty()) {
    const auto env = TRY(core::models::ort_environment());
    auto session = TRY(audio_session_opener(env)(p));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (flag_set(stop)) return counts;
      if (auto done = embed_again(p.store, session, items[i]); done) {
        ++counts.embedded;
      } else {
        fmt::print(stderr, "tolvar: re-embed {}: {}\n", items[i].path, done.error().chain());
        ++counts.failed;
      }
      if (progress) progress(Progress{items[i].path, i + 1, items.size(), kPhaseReading});
    }
  }
  if (flag_set(stop)) return counts;
  const auto env = TRY(core::models::ort_environment());
  TRY(text_vectors(p, env, progress, false));
  return counts;
}

}  // namespace tolvar::meta::pipeline
