#include "meta/pipeline/pipeline.h"

#include <iostream>

#include <fmt/format.h>

#include "base/service_keys.h"
#include "meta/tags/track_number_style.h"
#include "meta/settings/ui_prefs.h"

namespace tolvar::meta::pipeline {

std::optional<std::string> WorkerCache::get(const std::string& key) const {
  std::lock_guard lock(state_->lock);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) return std::nullopt;
  return it->second;
}

void WorkerCache::put(std::string key, std::string value) {
  std::lock_guard lock(state_->lock);
  state_->entries.insert_or_assign(std::move(key), std::move(value));
}

std::size_t WorkerCache::size() const {
  std::lock_guard lock(state_->lock);
  return state_->entries.size();
}

Pipeline::Pipeline(core::store::Store& store_, std::filesystem::path models_dir_, ServiceKeys keys_)
    : models_dir(std::move(models_dir_)),
      keys(std::move(keys_)),
      client(services::shared_http_agent()),
      store(store_) {}

Pipeline Pipeline::new_for_listen(core::store::Store& store, std::string_view models_dir, ServiceKeys keys) {
  return Pipeline(store, std::filesystem::path(models_dir), std::move(keys));
}

void with_shared_cache(Pipeline& p, const base::KeyLookup& keys,
                       const std::optional<std::filesystem::path>& data_folder) {
  const std::string base = keys.get("TOLVAR_CACHE_URL").value_or(std::string(services::kDefaultCacheUrl));
  auto client = services::install_key(base, data_folder);
  if (!client) {
    p.shared_cache.reset();
    std::cerr << fmt::format("shared cache unavailable, going on without it: {}\n", client.error().chain());
    return;
  }
  p.shared_cache = std::move(*client);
}

void with_todo_settings(Pipeline& p, const todo::TodoSettings& settings) {
  p.todo = settings;
  // A form of 255 (none chosen) wraps round to 0, "unset", as intended.
  const std::uint8_t style =
      settings.rule(todo::IssueKind::numbering) != 0 ? 0 : static_cast<std::uint8_t>(settings.numbering + 1);
  tags::set_track_number_style(style);
}

void with_lookups(Pipeline& p, bool allowed) {
  p.musicbrainz = allowed;
  if (allowed) return;
  p.client = services::HttpClient(services::shared_http_agent());
  p.client.switch_off_for_scans(std::string(services::kMusicBrainzHost));
}

Pipeline pipeline_for_job(core::store::Store& store, const std::filesystem::path& models_dir, JobKind job,
                          const base::KeyLookup& keys, const std::optional<std::filesystem::path>& data_folder) {
  Pipeline p(store, models_dir, service_keys(keys));
  if (job == JobKind::Embed) return p;
  // The background listen pass hears the songs of long runs instead.
  if (job == JobKind::Scan || job == JobKind::Rescan || job == JobKind::Reprocess) p.listen = false;
  const bool cached = job == JobKind::Scan || job == JobKind::AddFile || job == JobKind::FetchNow ||
                      job == JobKind::Rescan || job == JobKind::Reprocess;
  if (cached) with_shared_cache(p, keys, data_folder);
  if (job != JobKind::CompareAlbums) p.share_songs = settings::share_songs_preference(data_folder);
  with_todo_settings(p, todo::effective_todo_settings());
  with_lookups(p, settings::musicbrainz_allowed_in(data_folder));
  return p;
}

}  // namespace tolvar::meta::pipeline
