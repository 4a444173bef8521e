#include "meta/pipeline/tag_run.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::pipeline {

namespace {

constexpr std::size_t kLastfmWorkers = 3;

// Runs its action when the scope ends, also on the way out of an exception.
template <class F>
struct ScopeExit {
  F action;
  ~ScopeExit() { action(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

// The first unexpected failure of any worker, kept to fail the run after
// every thread has ended.
struct WorkerFailure {
  std::mutex lock;
  std::exception_ptr first;
  std::atomic<bool> happened{false};
  void keep(std::exception_ptr e) {
    std::lock_guard guard(lock);
    if (!first) first = std::move(e);
    happened.store(true);
  }
};

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void TagSlots::put_lastfm(std::size_t index, ServiceDetails details) {
  {
    std::lock_guard guard(lock_);
    slots_.at(index).lastfm = std::move(details);
  }
  ready_.notify_all();
}

void TagSlots::put_discogs(std::size_t index, ServiceDetails details) {
  {
    std::lock_guard guard(lock_);
    slots_.at(index).discogs = std::move(details);
  }
  ready_.notify_all();
}

void TagSlots::fill_lastfm_rest() {
  {
    std::lock_guard guard(lock_);
    for (auto& slot : slots_) {
      if (!slot.lastfm) slot.lastfm.emplace();
    }
  }
  ready_.notify_all();
}

void TagSlots::fill_discogs_rest() {
  {
    std::lock_guard guard(lock_);
    for (auto& slot : slots_) {
      if (!slot.discogs) slot.discogs.emplace();
    }
  }
  ready_.notify_all();
}

ServiceDetails TagSlots::take_finished(std::size_t index) {
  std::unique_lock guard(lock_);
  TagSlot& slot = slots_.at(index);
  ready_.wait(guard, [&] { return slot.lastfm.has_value() && slot.discogs.has_value(); });
  ServiceDetails out = std::move(*slot.lastfm);
  ServiceDetails discogs = std::move(*slot.discogs);
  slot.lastfm.reset();
  slot.discogs.reset();
  guard.unlock();
  out.merge(discogs);
  return out;
}

TagWorkerFetch tag_worker_fetch(const services::HttpClient& client, const TagKeys& keys, DetailsMemo& memo) {
  TagWorkerFetch fetch;
  if (keys.lastfm) {
    fetch.lastfm = [&client, key = *keys.lastfm, &memo](const TagWorkerItem& item) {
      return lastfm_track_details(client, key, memo, item.artist, item.title, item.album);
    };
  }
  if (keys.discogs) {
    fetch.discogs = [&client, auth = *keys.discogs, &memo](const TagWorkerItem& item) {
      return discogs_release_details(client, auth, memo, item.artist, item.album.value_or(""));
    };
  }
  return fetch;
}

base::Result<void> run_tag_workers(const std::vector<TagWorkerItem>& items, const TagWorkerFetch& fetch,
                                   const StopFlag& stop, const TagSong& tag_song) {
  TagSlots slots(items.size());
  if (!fetch.lastfm) slots.fill_lastfm_rest();
  if (!fetch.discogs) slots.fill_discogs_rest();

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lastfm_running{kLastfmWorkers};
  StopFlag ended{false};
  WorkerFailure failure;
  auto halted = [&] { return flag_set(stop) || flag_set(ended); };

  auto lastfm_worker = [&] {
    // Whatever way the worker ends, the last one out fills the halves that
    // nobody will deliver now.
    ScopeExit last_out{[&] {
      if (lastfm_running.fetch_sub(1) == 1) slots.fill_lastfm_rest();
    }};
    try {
      for (std::size_t index = next.fetch_add(1); index < items.size() && !halted(); index = next.fetch_add(1)) {
        slots.put_lastfm(index, fetch.lastfm(items[index]));
      }
    } catch (...) {
      failure.keep(std::current_exception());
    }
  };
  auto discogs_worker = [&] {
    ScopeExit done{[&] { slots.fill_discogs_rest(); }};
    try {
      for (std::size_t index = 0; index < items.size() && !halted(); ++index) {
        slots.put_discogs(index, items[index].album ? fetch.discogs(items[index]) : ServiceDetails{});
      }
    } catch (...) {
      failure.keep(std::current_exception());
    }
  };

  std::vector<std::jthread> workers;
  std::optional<base::Error> start_error;
  try {
    if (fetch.lastfm) {
      for (std::size_t i = 0; i < kLastfmWorkers; ++i) workers.push_back(base::spawn_named("tag-lastfm", lastfm_worker));
    }
    if (fetch.discogs) workers.push_back(base::spawn_named("tag-discogs", discogs_worker));
  } catch (const std::system_error& e) {
    start_error = base::Error(std::string("could not start a tag worker: ") + e.what());
  }
  if (start_error) {
    // No song is tagged: the workers that did start stop at once.
    ended.store(true);
    for (auto& worker : workers) worker.join();
    return std::unexpected(std::move(*start_error));
  }

  base::Result<void> outcome;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (flag_set(stop) || failure.happened.load()) break;
    ServiceDetails worker = slots.take_finished(index);
    // A half filled for a worker that failed is no answer: the song waits.
    if (failure.happened.load()) break;
    outcome = tag_song(index, std::move(worker));
    if (!outcome) break;
  }
  // Before any join: otherwise the workers would fetch the rest of the batch.
  ended.store(true);
  for (auto& worker : workers) worker.join();
  if (failure.first) return base::fail("tag worker failed: " + describe(failure.first));
  return outcome;
}

}  // namespace tolvar::meta::pipeline

#include <cstdio>

#include <fmt/format.h>

#include "core/store/store.h"
#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/release_steps.h"
#include "meta/services/lastfm.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::pipeline {

std::vector<TagWorkerItem> tag_worker_items(const std::vector<TagItem>& items) {
  std::vector<TagWorkerItem> out;
  out.reserve(items.size());
  for (const auto& [index, match] : items) out.push_back(TagWorkerItem{match.artist, match.title, match.album});
  return out;
}

base::Result<void> tag_catalogue_song(TagSongContext& c, std::size_t index, TagItem& item, ServiceDetails worker) {
  using services::RecordingMatch;
  constexpr auto mb = MetaSource::MusicBrainz;
  Pipeline& p = c.p;
  RecordingMatch& match = item.second;
  const core::store::ToIdentify& track = c.tracks.at(item.first);

  // Release expansion; any failure leaves the song with its own answer.
  const bool skip_expand = services::is_wide_answer(match.answer) || !album_lookups_on();
  if (match.release_id && c.expand_releases.count(*match.release_id) && !skip_expand) {
    const std::string release_id = *match.release_id;
    if (auto release = services::release_cached(p.client, release_id)) {
      auto placed = services::place_on_release(match, *release);
      const nlohmann::json* view =
          placed ? release_recordings_cached(c.release_recordings, p.client, release_id, match.recording_id) : nullptr;
      if (view != nullptr) {
        placed->score = match.score;
        const auto releases = view->find("releases");
        placed->answer["releases"] = releases != view->end() ? *releases : nlohmann::json(nullptr);
        services::merge_recording_releases(*placed, *view);
        match = std::move(*placed);
      }
    }
  }

  services::widen_match_answer(p.client, match);
  const bool wide = services::is_wide_answer(match.answer);

  std::optional<services::LastfmTrackInfo> lastfm_info;
  if (worker.answer) lastfm_info = services::parse_lastfm_track_info(*worker.answer);
  const CatalogueIdentity choice = tag_track(p.client, c.keys, match, c.caches, lastfm_info);

  // The file's own texts (its album too, while the user has not chosen),
  // with the catalogue's ids.
  std::optional<tags::FileTags> file;
  std::error_code ec;
  if (std::filesystem::exists(track.path, ec)) file = tags::read_file_tags_plain(track.path);
  auto identity = TRY(file_tag_identity(p.store, track.track_id, track.path, file ? &*file : nullptr));
  take_catalogue_ids(identity, choice);
  TRY(p.store.set_identity(track.track_id, identity));
  if (p.share_songs) (void)share_vectors_handsoff(p.store, p.shared_cache, track.track_id, match.recording_id);

  std::vector<std::pair<MetaSource, std::string>> scopes;
  bool partial = !wide;
  auto scope_if_wide = [&](const char* level) {
    if (wide) scopes.emplace_back(mb, level);
  };
  scope_if_wide("recording");
  scope_if_wide("work");
  std::vector<TagRow> tags = services::recording_tags(match.answer);
  for (auto& row : services::relation_credits(match.answer, 5.0f)) tags.push_back(std::move(row));
  if (auto title = title_tag_row(choice.title)) tags.push_back(std::move(*title));

  if (match.release_group_id) {
    auto rows = services::release_group_tags_cached(c.answer_memo, p.client, "mb-rg:" + *match.release_group_id,
                                                    *match.release_group_id);
    if (rows) {
      tags.insert(tags.end(), rows->begin(), rows->end());
      scope_if_wide("release-group");
    } else {
      partial = true;
    }
  } else {
    scope_if_wide("release-group");
  }

  if (match.artist_id) {
    const std::string key = "mb-ar:" + *match.artist_id;
    if (!c.answer_memo.count(key)) {
      if (auto inline_rows = services::artist_tags_from_answer(match.answer, *match.artist_id)) {
        c.answer_memo.emplace(key, std::move(*inline_rows));
      }
    }
    auto rows = services::artist_tags_cached(c.answer_memo, p.client, key, *match.artist_id);
    if (rows) {
      tags.insert(tags.end(), rows->begin(), rows->end());
      scope_if_wide("artist");
    } else {
      partial = true;
    }
  } else {
    scope_if_wide("artist");
  }

  std::optional<nlohmann::json> release;
  if (match.release_id) {
    auto fetched = services::release_cached(p.client, *match.release_id);
    if (fetched) {
      scope_if_wide("release");
      if (auto kept = store_release_tracklist(p.store, *fetched); !kept) {
        std::fputs(fmt::format("tolvar: keep tracklist {}: {}\n", *match.release_id, kept.error().chain()).c_str(),
                   stderr);
      }
      release = std::move(*fetched);
    } else if (is_http_404(fetched.error())) {
      scope_if_wide("release");
    } else {
      partial = true;
    }
  } else {
    scope_if_wide("release");
  }

  std::vector<DetailField> fields =
      musicbrainz_fields(match.recording_id, match.answer, match.release_id, release ? &*release : nullptr);
  for (auto& row : recording_summary(choice)) fields.push_back(std::move(row));

  if (!match.album) {
    if (!choice.album) {
      if (c.keys.lastfm) scopes.emplace_back(MetaSource::LastFm, "release-group");
      if (c.keys.discogs) scopes.emplace_back(MetaSource::Discogs, "release-group");
    } else {
      if (c.keys.lastfm) {
        worker.merge(lastfm_album_details(p.client, *c.keys.lastfm, c.album_memo, match.artist, *choice.album));
      }
      if (c.keys.discogs) {
        worker.merge(discogs_release_details(p.client, *c.keys.discogs, c.album_memo, match.artist, *choice.album));
      }
    }
  }

  scopes.insert(scopes.end(), worker.scopes.begin(), worker.scopes.end());
  partial = partial || worker.failed;
  tags.insert(tags.end(), worker.tags.begin(), worker.tags.end());
  fields.insert(fields.end(), worker.fields.begin(), worker.fields.end());

  std::vector<core::store::ScopePair> pairs;
  pairs.reserve(scopes.size() + 1);
  for (const auto& [source, level] : scopes) pairs.push_back({std::string(source_name(source)), level});
  pairs.push_back({std::string(source_name(MetaSource::Spotify)), std::string(core::store::kAnyLevel)});
  const core::store::ReplaceScope scope(std::move(pairs));
  const auto tag_rows = tag_rows_to_store(tags);
  const auto field_rows = field_rows_to_store(fields);
  // The song's rows go in one commit: nothing here waits on the network, and
  // one flush per song instead of one per write is most of a batch's time.
  TRY(core::sql::immediate_transaction(p.store.db(), [&]() -> base::Result<void> {
    TRY(p.store.replace_text_tags(track.track_id, scope, tag_rows));
    TRY(p.store.replace_track_fields(track.track_id, scope, field_rows));
    TRY(p.store.few_pick(track.track_id));
    TRY(p.store.set_needs_review(track.track_id,
                                 partial ? std::optional<std::string>("partial-data") : std::nullopt));
    if (partial) {
      TRY(schedule_lookup_retry(p.store, track.track_id, "tags"));
    } else {
      TRY(clear_lookup_retry(p.store, track.track_id));
    }
    return {};
  }));
  c.report(Progress{track.path, c.tracks.size() + index + 1 + c.base_done, c.total, kPhaseIdentifying});
  return {};
}

}  // namespace tolvar::meta::pipeline
