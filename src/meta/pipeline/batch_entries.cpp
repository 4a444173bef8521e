#include "meta/pipeline/batch_entries.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "meta/pipeline/identify_chain.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/text_fold.h"
#include "meta/pipeline/text_vectors.h"
#include "meta/todo/file_tag_capture.h"

namespace tolvar::meta::pipeline {

namespace {

using core::store::Store;

// Puts the songs back into the queue (keeping a vector of the current model)
// and drops their waiting retries, so the chain takes them up at once.
base::Result<void> put_back(Store& store, std::span<const std::int64_t> ids) {
  TRY(store.reset_track(ids, core::models::kAudioModelId, core::models::kAudioPreprocVersion));
  for (const std::int64_t id : ids) TRY(clear_lookup_retry(store, id));
  return {};
}

// Empties the set however the chain ends.
struct DirectIdsScope {
  explicit DirectIdsScope(Pipeline& p, std::span<const std::int64_t> ids) : p_(p) {
    p_.direct_ids.insert(ids.begin(), ids.end());
  }
  ~DirectIdsScope() { p_.direct_ids.clear(); }
  DirectIdsScope(const DirectIdsScope&) = delete;
  DirectIdsScope& operator=(const DirectIdsScope&) = delete;

 private:
  Pipeline& p_;
};

}  // namespace

base::Result<std::vector<std::int64_t>> widen_to_albums(Store& store, std::span<const std::int64_t> track_ids) {
  const auto rows = TRY(store.album_rows());
  const std::unordered_set<std::int64_t> given(track_ids.begin(), track_ids.end());
  auto album_of = [](const core::store::AlbumRow& row) -> std::optional<std::pair<std::string, std::string>> {
    if (!row.album_artist) return std::nullopt;
    std::string words = fold_words(*row.album_artist);
    if (words.empty()) return std::nullopt;
    return std::pair(std::move(words), base::to_lower_full(base::trim_white_space(row.album.value_or(""))));
  };
  std::set<std::string> groups;
  std::set<std::pair<std::string, std::string>> albums;
  for (const auto& row : rows) {
    if (!given.contains(row.track_id)) continue;
    if (row.release_group_id) groups.insert(*row.release_group_id);
    if (auto album = album_of(row)) albums.insert(std::move(*album));
  }
  std::vector<std::int64_t> out;
  for (const auto& row : rows) {
    const bool joins = given.contains(row.track_id) ||
                       (row.release_group_id && groups.contains(*row.release_group_id)) || [&] {
                         if (albums.empty()) return false;
                         const auto album = album_of(row);
                         return album && albums.contains(*album);
                       }();
    if (joins) out.push_back(row.track_id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

base::Result<std::vector<std::int64_t>> process_batch(Pipeline& p, std::span<const std::int64_t> track_ids,
                                                      const ProgressReporter& progress, const StopFlag& stop) {
  auto batch = TRY(widen_to_albums(p.store, track_ids));
  TRY(todo::capture_track_file_tags(p.store, batch));
  TRY(put_back(p.store, batch));
  const auto env = TRY(core::models::ort_environment());
  bool ran_through = false;
  {
    DirectIdsScope direct(p, batch);
    ran_through = TRY(embed_and_identify(p, env, progress, stop));
  }
  if (ran_through) TRY(batch_text_vectors(p, env, batch, progress));
  return batch;
}

base::Result<std::int64_t> registered_mtime(const base::FileMeta& meta, std::string_view path) {
  if (!meta.modified) return base::fail(fmt::format("no modification time for {}", path));
  return std::max<std::int64_t>(0, meta.modified->seconds);
}

base::Result<std::vector<std::int64_t>> reprocess(Pipeline& p, std::span<const std::int64_t> track_ids,
                                                  const ProgressReporter& progress, const StopFlag& stop) {
  const auto widened = TRY(widen_to_albums(p.store, track_ids));
  std::vector<std::int64_t> found;
  for (const std::int64_t id : widened) {
    const auto path = TRY(p.store.db().query_one<std::string>("SELECT path FROM tracks WHERE id = ?1", id));
    const auto meta = base::read_file_meta(path);
    if (!meta) continue;  // gone from disk: left for the walk to mark
    const std::int64_t mtime = TRY(registered_mtime(*meta, path));
    TRY(p.store.register_file(path, static_cast<std::int64_t>(meta->size), mtime));
    found.push_back(id);
  }
  TRY(todo::capture_new_file_tags(p.store));
  TRY(todo::capture_track_file_tags(p.store, found));
  TRY(put_back(p.store, found));
  const auto env = TRY(core::models::ort_environment());
  if (TRY(process_new(p, env, progress, stop))) TRY(batch_text_vectors(p, env, found, progress));
  return found;
}

StepResult process_new(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                       const StopFlag& stop) {
  return embed_and_identify(p, env, progress, stop);
}

base::Result<void> batch_text_vectors(Pipeline& p, const core::models::EnvHandle& env,
                                      std::span<const std::int64_t> track_ids, const ProgressReporter& progress) {
  const auto vectors = TRY(build_text_vectors(p, text_model_opener(p, env), progress));
  TRY(track_text_vectors(p, std::vector<std::int64_t>(track_ids.begin(), track_ids.end()), vectors));
  return {};
}

}  // namespace tolvar::meta::pipeline
