#include "meta/pipeline/handsoff.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "core/store/identity.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "meta/pipeline/listening_queue.h"
#include "meta/pipeline/pipeline.h"
#include "meta/services/cache_requests.h"
#include "meta/services/http_client.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::pipeline {
namespace {

using core::store::Store;
using namespace std::chrono_literals;

constexpr std::int64_t kShareRunLimit = 2000;
constexpr auto kAnswerFresh = 600s;
constexpr auto kAskPause = 600s;

void say(const std::string& line) { std::cerr << line << '\n'; }

// The songs whose vector is being given right now, by any thread.
class InFlight {
 public:
  static bool enter(std::int64_t id) {
    std::lock_guard lock(mutex());
    return ids().insert(id).second;
  }
  static void leave(std::int64_t id) {
    std::lock_guard lock(mutex());
    ids().erase(id);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::int64_t>& ids() {
    static std::set<std::int64_t> s;
    return s;
  }
};

// Holds a song in the in-flight set for as long as it lives.
class InFlightTurn {
 public:
  explicit InFlightTurn(std::int64_t id) : id_(id), held_(InFlight::enter(id)) {}
  ~InFlightTurn() {
    if (held_) InFlight::leave(id_);
  }
  InFlightTurn(const InFlightTurn&) = delete;
  InFlightTurn& operator=(const InFlightTurn&) = delete;
  bool held() const { return held_; }

 private:
  std::int64_t id_;
  bool held_;
};

bool sharing_on(const Pipeline& p) { return p.shared_cache.has_value() && p.share_songs; }

bool paused(const Pipeline& p) { return p.share_pause && base::clock().steady_now() < *p.share_pause; }

base::Result<void> ensure_tables(Store& store) {
  TRY(store.db().execute_batch(core::store::kHandsoffSharedSchema));
  TRY(store.db().execute_batch(core::store::kLookupRetrySchema));
  return {};
}

// Hand-off condition parts 1, 2 and 4, on `t`; ?1 model, ?2 preprocessing.
constexpr std::string_view kHandsoffWhere =
    " (t.mb_recording_id IS NULL OR t.mb_recording_id = '') AND t.fingerprint IS NOT NULL AND t.fingerprint <> ''"
    " AND t.duration_s >= 1 AND t.status <> 'remote'"
    " AND ((t.status IN ('unidentified', 'tagged') AND NOT EXISTS (SELECT 1 FROM lookup_retry r WHERE r.track_id = t.id))"
    "      OR EXISTS (SELECT 1 FROM lookup_retry r WHERE r.track_id = t.id AND r.what = 'no-acoustid-key'))"
    " AND NOT EXISTS (SELECT 1 FROM handsoff_shared h WHERE h.track_id = t.id AND h.model_id = ?1 AND h.preproc = ?2)";

// Songs meeting the giving condition, with their recording ids.
std::vector<std::pair<std::int64_t, std::string>> giving_list(Store& store, std::int64_t limit) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  auto st = store.db().prepare_cached(
      "SELECT t.id, t.mb_recording_id FROM tracks t JOIN audio_vec a ON a.track_id = t.id"
      " WHERE a.model_id = ?1 AND a.preproc_version = ?2 AND a.cache_status = 'local'"
      " AND COALESCE(a.source, '') <> 'server' AND length(t.mb_recording_id) = 36 AND t.status <> 'remote'"
      " ORDER BY t.id LIMIT ?3");
  if (!st || !(*st)->bind_all(kAudioModelId, kAudioPreproc, limit)) return {};
  while (true) {
    auto more = (*st)->step();
    if (!more) return {};
    if (!*more) break;
    out.emplace_back((*st)->int64(0), (*st)->text(1));
  }
  return out;
}

std::optional<std::string> recording_of(Store& store, std::int64_t track_id) {
  auto id = store.db().query_optional<std::string>(
      "SELECT COALESCE(mb_recording_id, '') FROM tracks WHERE id = ?1", track_id);
  if (!id || !*id || base::char_count(**id) != 36) return std::nullopt;
  return **id;
}

std::optional<std::int64_t> own_coverage_percent(Store& store, std::int64_t track_id) {
  auto c = store.audio_coverage(track_id, kAudioModelId, kAudioPreproc);
  if (!c || !*c) return std::nullopt;
  return coverage_percent(**c);
}

// Asks the cache about the recordings and remembers the answers; false (and
// the pause set) when the ask failed.
bool ask_and_remember(Pipeline& p, const std::vector<std::string>& mbids) {
  auto answer = services::post_vectors_batch(*p.shared_cache, kAudioModelId, kAudioPreproc, mbids);
  const auto now = base::clock().steady_now();
  if (!answer) {
    p.share_pause = now + kAskPause;
    return false;
  }
  for (const auto& mbid : mbids) p.shared_answers[mbid] = SharedAnswer{false, 0, now};
  for (const auto& entry : *answer) {
    auto it = p.shared_answers.find(entry.mbid);
    if (it == p.shared_answers.end()) continue;
    it->second.best_coverage = it->second.has_vector ? std::max(it->second.best_coverage, entry.coverage) : entry.coverage;
    it->second.has_vector = true;
  }
  return true;
}

bool fresh(const Pipeline& p, const std::string& mbid) {
  auto it = p.shared_answers.find(mbid);
  return it != p.shared_answers.end() && base::clock().steady_now() - it->second.asked < kAnswerFresh;
}

std::optional<std::string> trimmed_value(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string_view t = base::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Steps 2 to 5 of a hand-off: the payload, or none when there is nothing to
// send; store errors are returned.
base::Result<std::optional<services::HandsoffPayload>> handsoff_payload(Store& store, std::int64_t track_id) {
  auto& db = store.db();
  services::HandsoffPayload payload;
  {
    auto st = TRY(db.prepare_cached(fmt::format(
        "SELECT t.fingerprint, t.duration_s FROM tracks t WHERE t.id = ?3 AND {}", kHandsoffWhere)));
    TRY(st->bind_all(kAudioModelId, kAudioPreproc, track_id));
    if (!TRY(st->step())) return std::optional<services::HandsoffPayload>();
    payload.fingerprint = st->text(0);
    payload.duration_s = st->real(1);
  }
  const auto source = TRY(db.query_optional<std::string>(
      "SELECT COALESCE(source, '') FROM audio_vec WHERE track_id = ?1 AND model_id = ?2 AND preproc_version = ?3",
      track_id, kAudioModelId, kAudioPreproc));
  if (source && *source == "server") return std::optional<services::HandsoffPayload>();
  auto vector = TRY(store.audio_vec(track_id, kAudioModelId, kAudioPreproc));
  if (!vector) return std::optional<services::HandsoffPayload>();
  payload.model_id = std::string(kAudioModelId);
  payload.preproc = std::string(kAudioPreproc);
  payload.vector = std::move(*vector);
  if (auto c = TRY(store.audio_coverage(track_id, kAudioModelId, kAudioPreproc))) {
    payload.coverage = coverage_percent(*c);
  }

  const auto tags = TRY(store.mutant_tags(track_id));
  auto record = TRY(store.track(track_id));
  if (!record) record = TRY(core::store::identity_from_overrides(store, track_id));
  auto pick = [&](std::string_view field, const std::optional<std::string>& fallback) {
    if (auto v = trimmed_value(todo::file_field(tags, field))) return v;
    return trimmed_value(fallback);
  };
  payload.who.title = pick("title", record ? std::optional<std::string>(record->title) : std::nullopt);
  payload.who.artist = pick("artist", record ? std::optional<std::string>(record->artist) : std::nullopt);
  payload.who.album = pick("album", record ? record->album : std::nullopt);
  payload.who.album_artist = pick("albumartist", record ? record->album_artist : std::nullopt);
  std::optional<std::uint64_t> number;
  if (auto v = todo::file_field(tags, "tracknumber")) number = todo::leading_number(*v);
  if (number && *number <= static_cast<std::uint64_t>(INT64_MAX)) {
    payload.who.track_no = static_cast<std::int64_t>(*number);
  } else if (record) {
    payload.who.track_no = record->track_no;
  }

  auto own = [](std::string_view source) { return source == "You" || source == "File"; };
  for (auto& t : TRY(store.visible_text_tags(track_id))) {
    if (own(t.source)) payload.tags.push_back({t.source, t.kind, t.level, t.name, t.weight});
  }
  for (auto& f : TRY(store.track_fields(track_id))) {
    if (own(f.source)) payload.fields.push_back({f.source, f.level, f.field, f.value});
  }
  return std::optional<services::HandsoffPayload>(std::move(payload));
}

void mark_handed_off(Store& store, std::int64_t track_id) {
  // A failed insert only means the song may be offered once more.
  (void)store.db().execute(
      "INSERT OR IGNORE INTO handsoff_shared (track_id, model_id, preproc, at) VALUES (?1, ?2, ?3, ?4)", track_id,
      kAudioModelId, kAudioPreproc, base::clock().unix_seconds());
}

}  // namespace

std::int64_t coverage_percent(double coverage) {
  const double percent = std::floor(coverage * 100.0 + 0.000001);
  if (!(percent >= 0)) return 0;  // NaN too
  return static_cast<std::int64_t>(std::min(percent, 100.0));
}

bool share_vectors_handsoff(Store& store, const std::optional<services::CacheClient>& cache, std::int64_t track_id,
                            std::string_view recording_id) {
  if (!cache) return false;
  const InFlightTurn turn(track_id);
  if (!turn.held()) return false;
  if (auto source = store.audio_vec_source(track_id); source && *source && **source == "server") return false;
  auto vector = store.audio_vec(track_id, kAudioModelId, kAudioPreproc);
  if (!vector || !*vector) return false;
  const auto coverage = own_coverage_percent(store, track_id);
  auto entry = services::post_vector(*cache, recording_id, kAudioModelId, kAudioPreproc, **vector, coverage);
  if (!entry) {
    say(fmt::format("tolvar: shared cache: track {} ({}) not sent ({}); tried again next pass", track_id,
                    recording_id, entry.error().chain()));
    return false;
  }
  std::string status = entry->status;
  if (entry->flagged) {
    say(fmt::format("tolvar: shared cache: track {} ({}) sounds unlike everyone else's copy of that recording: "
                    "this file may not be the song it's tagged as",
                    track_id, recording_id));
    status = "flagged";
  }
  if (auto stored = store.set_cache_status(track_id, status); !stored) {
    say(fmt::format("tolvar: shared cache: track {}: status not stored ({})", track_id, stored.error().chain()));
  }
  return true;
}

ShareOutcome share_unidentified_track(Store& store, const services::CacheClient& cache, std::int64_t track_id) {
  if (auto made = ensure_tables(store); !made) {
    say(fmt::format("tolvar: shared cache: unidentified track {}: {}", track_id, made.error().chain()));
    return ShareOutcome::nothing_to_do;
  }
  auto payload = handsoff_payload(store, track_id);
  if (!payload) {
    say(fmt::format("tolvar: shared cache: unidentified track {}: {}", track_id, payload.error().chain()));
    return ShareOutcome::nothing_to_do;
  }
  if (!*payload) return ShareOutcome::nothing_to_do;
  auto sent = services::post_handsoff(cache, **payload);
  if (sent) {
    mark_handed_off(store, track_id);
    return ShareOutcome::sent;
  }
  const auto status = services::http_status(sent.error());
  if (status == 400 || status == 413) {
    say(fmt::format("tolvar: shared cache: unidentified track {} refused ({}); not resent", track_id,
                    sent.error().chain()));
    mark_handed_off(store, track_id);
    return ShareOutcome::sent;
  }
  say(fmt::format("tolvar: shared cache: unidentified track {} not sent ({}); tried again next pass", track_id,
                  sent.error().chain()));
  return ShareOutcome::not_sent;
}

base::Result<std::vector<std::int64_t>> handsoff_due(Store& store, std::int64_t limit) {
  TRY(ensure_tables(store));
  auto st = TRY(store.db().prepare_cached(fmt::format(
      "SELECT t.id FROM tracks t WHERE {} AND EXISTS (SELECT 1 FROM audio_vec a WHERE a.track_id = t.id"
      " AND a.model_id = ?1 AND a.preproc_version = ?2 AND COALESCE(a.source, '') <> 'server')"
      " ORDER BY t.id LIMIT ?3",
      kHandsoffWhere)));
  TRY(st->bind_all(kAudioModelId, kAudioPreproc, limit));
  std::vector<std::int64_t> out;
  while (TRY(st->step())) out.push_back(st->int64(0));
  return out;
}

bool share_track(Pipeline& p, std::int64_t track_id) {
  if (!sharing_on(p)) return false;
  auto recording = p.store.db().query_optional<std::string>(
      "SELECT COALESCE(t.mb_recording_id, '') FROM tracks t JOIN audio_vec a ON a.track_id = t.id"
      " WHERE t.id = ?1 AND a.cache_status = 'local' LIMIT 1",
      track_id);
  if (recording && *recording && !(*recording)->empty()) {
    return share_vectors_handsoff(p.store, p.shared_cache, track_id, **recording);
  }
  return share_unidentified_track(p.store, *p.shared_cache, track_id) == ShareOutcome::sent;
}

std::pair<std::uint64_t, std::uint64_t> share_unidentified_pass(Pipeline& p, std::int64_t limit,
                                                               const std::atomic<bool>* stop) {
  if (!sharing_on(p)) return {0, 0};
  auto due = handsoff_due(p.store, limit);
  if (!due) {
    say(fmt::format("tolvar: shared cache: unidentified songs: {}", due.error().chain()));
    return {0, 0};
  }
  std::uint64_t sent = 0;
  for (const std::int64_t id : *due) {
    if (stop != nullptr && stop->load()) break;
    const auto outcome = share_unidentified_track(p.store, *p.shared_cache, id);
    if (outcome == ShareOutcome::not_sent) break;
    if (outcome == ShareOutcome::sent) ++sent;
  }
  return {sent, due->size()};
}

void share_local_vectors(Pipeline& p, const std::atomic<bool>& stop) {
  if (!sharing_on(p)) return;
  const auto list = giving_list(p.store, kShareRunLimit);
  const auto [handed, waiting] = share_unidentified_pass(p, kShareRunLimit, &stop);
  if (waiting > 0) say(fmt::format("tolvar: shared cache: sent {} of {} waiting unidentified songs", handed, waiting));
  if (list.empty()) return;
  std::uint64_t sent = 0;
  for (const auto& [id, mbid] : list) {
    if (stop.load()) break;
    if (share_vectors_handsoff(p.store, p.shared_cache, id, mbid)) ++sent;
  }
  say(fmt::format("tolvar: shared cache: sent {} of {} waiting sound vectors", sent, list.size()));
}

std::pair<std::uint64_t, std::uint64_t> share_waiting(Pipeline& p, std::int64_t limit) {
  if (!sharing_on(p)) return {0, 0};
  const auto list = giving_list(p.store, limit);
  std::uint64_t sent = 0;
  for (const auto& [id, mbid] : list) {
    if (!share_vectors_handsoff(p.store, p.shared_cache, id, mbid)) {
      const auto due = handsoff_due(p.store, limit);
      return {sent, list.size() + (due ? due->size() : 0)};
    }
    ++sent;
  }
  const std::int64_t rest = std::max<std::int64_t>(0, limit - static_cast<std::int64_t>(list.size()));
  const auto [handed, waiting] = share_unidentified_pass(p, rest, nullptr);
  return {list.size() + handed, list.size() + waiting};
}

SharedVectorPlan prefetch_shared_vectors(Pipeline& p, const std::vector<std::int64_t>& track_ids,
                                         std::int64_t min_coverage) {
  SharedVectorPlan plan;
  if (paused(p) || !p.shared_cache) return plan;
  std::vector<std::pair<std::int64_t, std::string>> kept;
  std::vector<std::string> mbids;
  for (const std::int64_t id : track_ids) {
    if (auto mbid = recording_of(p.store, id)) {
      mbids.push_back(*mbid);
      kept.emplace_back(id, std::move(*mbid));
    }
  }
  std::sort(mbids.begin(), mbids.end());
  mbids.erase(std::unique(mbids.begin(), mbids.end()), mbids.end());
  if (!ask_and_remember(p, mbids)) return plan;
  for (const auto& [id, mbid] : kept) {
    plan.asked.insert(id);
    const SharedAnswer& memory = p.shared_answers[mbid];
    if (!memory.has_vector || memory.best_coverage < min_coverage) continue;
    const auto own = own_coverage_percent(p.store, id);
    if (!own || *own < memory.best_coverage) plan.take.insert(id);
  }
  return plan;
}

std::optional<std::string> shared_vector_wanted(Pipeline& p, std::int64_t track_id, std::int64_t min_coverage) {
  if (paused(p) || !p.shared_cache) return std::nullopt;
  const auto mbid = recording_of(p.store, track_id);
  if (!mbid) return std::nullopt;
  if (!fresh(p, *mbid)) {
    std::vector<std::string> batch{*mbid};
    for (const std::int64_t id : listening_queue_snapshot()) {
      auto other = recording_of(p.store, id);
      if (!other || fresh(p, *other)) continue;
      if (std::find(batch.begin(), batch.end(), *other) == batch.end()) batch.push_back(std::move(*other));
    }
    if (!ask_and_remember(p, batch)) return std::nullopt;
  }
  auto it = p.shared_answers.find(*mbid);
  if (it == p.shared_answers.end() || !it->second.has_vector) return std::nullopt;
  if (it->second.best_coverage < min_coverage) return std::nullopt;
  if (auto own = own_coverage_percent(p.store, track_id); own && *own >= it->second.best_coverage) return std::nullopt;
  return mbid;
}

bool wants_shared_vector(Pipeline& p, std::int64_t track_id, std::int64_t min_coverage) {
  return shared_vector_wanted(p, track_id, min_coverage).has_value();
}

}  // namespace tolvar::meta::pipeline
