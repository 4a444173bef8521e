#include "meta/pipeline/listen_song.h"

#include <fmt/format.h>
#include <malloc.h>

#include <charconv>
#include <cmath>

#include "base/clock.h"
#include "base/file_meta.h"
#include "core/analysis/decode.h"
#include "core/models/device_benchmark.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "meta/pipeline/listening_queue.h"

namespace tolvar::meta::pipeline {

using base::Result;
using core::models::kAudioModelId;
using core::models::kAudioPreprocVersion;

namespace {

// A file saved this recently may still be being written.
constexpr std::int64_t kSettleSeconds = 10;

SongOutcome failed(base::Error e) { return {SongOutcome::Kind::Failed, std::move(e), false, false}; }
SongOutcome put_aside() { return {SongOutcome::Kind::PutAside, std::nullopt, false, false}; }

Result<ListenRow> read_row(core::store::Store& store, std::int64_t id) {
  auto st = TRY(store.db().prepare_cached("SELECT id, path, size, mtime, status FROM tracks WHERE id = ?1"));
  TRY(st->bind_all(id));
  if (!TRY(st->step())) return base::fail(fmt::format("no song with id {}", id));
  return ListenRow{st->int64(0), st->text(1), st->int64(2), st->int64(3), st->text(4)};
}

bool usable(const SharedVector& v) {
  if (v.vec.size() != core::models::kAudioVecLen) return false;
  for (float x : v.vec) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

Result<std::pair<core::models::AudioVec, double>> hear_here(ListenCtx& ctx, const ListenRow& row, double coverage) {
  auto decoded = TRY(core::analysis::probe_audio(row.path));
  auto planned = TRY(core::models::decode_for_model(decoded, coverage));
  const auto vec = TRY(core::models::collect_embed_inputs(*ctx.session, planned.windows));
  return std::pair{vec, planned.coverage};
}

}  // namespace

Result<std::vector<VectorChange>> NoSharedCache::vectors_since(std::string_view, std::string_view, std::int64_t,
                                                               std::size_t) {
  return base::fail("no client");
}
Result<std::optional<std::string>> NoSharedCache::cache_recording_for(core::store::Store&, std::int64_t, double) {
  return base::fail("no client");
}
Result<std::optional<SharedVector>> NoSharedCache::vectors_for_recording(std::string_view, std::string_view,
                                                                         std::string_view, double) {
  return base::fail("no client");
}

bool cache_will_answer(ListenCtx& ctx, std::int64_t track_id, double target) {
  if (!ctx.cache || ctx.store == nullptr) return false;
  auto recording = ctx.cache->cache_recording_for(*ctx.store, track_id, target);
  return recording && recording->has_value();
}

SongOutcome listen_one_song(ListenCtx& ctx, const core::models::EnvHandle& env, std::int64_t track_id) {
  auto read = read_row(*ctx.store, track_id);
  if (!read) return failed(std::move(read).error());
  const ListenRow row = std::move(read).value();
  auto give_up = [&](base::Error e) {
    queue_skip_file(row);
    return failed(std::move(e));
  };

  if (auto meta = base::read_file_meta(row.path)) {
    const std::int64_t mtime = meta->modified ? meta->modified->seconds : 0;
    const std::int64_t now = base::clock().unix_seconds();
    if (mtime > now || now - mtime < kSettleSeconds) {
      queue_defer(row.id, kSettleSeconds, 0);
      return put_aside();
    }
    if (static_cast<std::int64_t>(meta->size) != row.size || mtime != row.mtime) {
      queue_skip_file(row);
      return put_aside();
    }
  }

  const auto model_path = ctx.models / core::models::kAudioModelFile;
  auto benchmark = core::models::device_benchmark_cached();
  if (!benchmark) benchmark = core::models::device_benchmark(env, model_path);
  const auto share = core::models::device_share(*benchmark);
  const double target = share.slow ? 0.0 : static_cast<double>(share.share);
  const double coverage = static_cast<double>(share.share) / 100.0;

  if (ctx.cache) {
    auto recording = ctx.cache->cache_recording_for(*ctx.store, row.id, target);
    if (recording && *recording) {
      auto answer = ctx.cache->vectors_for_recording(**recording, kAudioModelId, kAudioPreprocVersion, target);
      // A failed request isn't the song's failure: it is heard here instead.
      if (answer && *answer && usable(**answer)) {
        auto stored = ctx.store->put_shared_audio_vec(row, kAudioModelId, kAudioPreprocVersion, (*answer)->vec,
                                                      "server", (*answer)->coverage_percent / 100.0);
        if (!stored) return give_up(std::move(stored).error());
        if (!*stored) queue_skip_file(row);
        return {SongOutcome::Kind::Done, std::nullopt, *stored, true};
      }
    }
  }

  if (!ctx.session) {
    auto session = core::models::build_audio_session(
        env, model_path, {.threads = ctx.thread_override, .thread_manager = true});
    if (!session) return give_up(std::move(session).error());
    ctx.session.emplace(std::move(session).value());
  }
  auto heard = hear_here(ctx, row, coverage);
  ctx.last_use = base::clock().steady_now();
  if (!heard) return give_up(std::move(heard).error());
  auto stored = ctx.store->put_shared_audio_vec(row, kAudioModelId, kAudioPreprocVersion, heard->first, "local",
                                                heard->second);
  if (!stored) return give_up(std::move(stored).error());
  if (!*stored) queue_skip_file(row);
  return {SongOutcome::Kind::Done, std::nullopt, *stored, false};
}

void set_thread_override(ListenCtx& ctx, bool gentle, std::uint32_t count) {
  if (gentle && ctx.thread_override == count) return;
  if (!gentle && !ctx.thread_override) return;
  ctx.thread_override = gentle ? std::optional<std::uint32_t>(count) : std::nullopt;
  ctx.session.reset();
}

bool release_if_quiet(ListenCtx& ctx, std::chrono::nanoseconds quiet) {
  if (!ctx.session) return false;
  if (ctx.last_use && base::clock().steady_now() - *ctx.last_use < quiet) return false;
  ctx.session.reset();
  ctx.last_use.reset();
  // The model's weights were many heap blocks; without handing the freed
  // pages back, the allocator keeps them and the process stays as large as
  // with the session.
  ::malloc_trim(0);
  return true;
}

std::chrono::seconds model_quiet_secs(const base::Env& vars) {
  if (auto text = vars.get("TOLVAR_MODEL_QUIET_S")) {
    std::string_view s = *text;
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size() && n <= 1'000'000'000)
      return std::chrono::seconds(n);
  }
  return std::chrono::seconds(120);
}

namespace {

constexpr std::size_t kChangePage = 1000;

// The songs of the recording whose vector covers less than the cache's; the
// small margin keeps a stored 39.9999999 % from counting as below 40 %.
Result<std::vector<ListenRow>> songs_below(core::store::Store& store, const std::string& mbid, double percent) {
  auto st = TRY(store.db().prepare_cached(
      "SELECT t.id, t.path, t.size, t.mtime, t.status FROM tracks t"
      " LEFT JOIN audio_vec a ON a.track_id = t.id AND a.model_id = ?2 AND a.preproc_version = ?3"
      " WHERE t.mb_recording_id = ?1 AND coalesce(a.coverage, 0) * 100.0 + 1e-6 < ?4"));
  TRY(st->bind_all(mbid, kAudioModelId, kAudioPreprocVersion, percent));
  std::vector<ListenRow> rows;
  while (TRY(st->step())) rows.push_back({st->int64(0), st->text(1), st->int64(2), st->int64(3), st->text(4)});
  return rows;
}

}  // namespace

PulledVectors pull_better_vectors(ListenCtx& ctx, std::int64_t since) {
  PulledVectors out{{}, since};
  if (!ctx.cache) return out;
  std::int64_t mark = since;
  std::int64_t newest = since;
  while (true) {
    auto page = ctx.cache->vectors_since(kAudioModelId, kAudioPreprocVersion, mark, kChangePage);
    if (!page || page->empty()) {
      out.since = mark;
      return out;
    }
    for (const VectorChange& change : *page) {
      newest = std::max(newest, change.updated_at);
      auto songs = songs_below(*ctx.store, change.mbid, change.coverage_percent);
      if (!songs || songs->empty()) continue;
      auto answer = ctx.cache->vectors_for_recording(change.mbid, kAudioModelId, kAudioPreprocVersion,
                                                     change.coverage_percent);
      if (!answer || !*answer || !usable(**answer)) continue;
      for (const ListenRow& row : *songs) {
        auto stored = ctx.store->put_shared_audio_vec(row, kAudioModelId, kAudioPreprocVersion, (*answer)->vec,
                                                      "server", (*answer)->coverage_percent / 100.0);
        if (stored && *stored) out.track_ids.push_back(row.id);
      }
    }
    // A full page whose newest mark didn't move would come back the same.
    if (page->size() < kChangePage || newest <= mark) break;
    mark = newest;
  }
  out.since = newest;
  return out;
}

}  // namespace tolvar::meta::pipeline
