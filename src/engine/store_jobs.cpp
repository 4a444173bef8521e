#include "engine/store_jobs.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/crash_report.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/service_keys.h"
#include "core/layout/galaxy_place.h"
#include "core/store/sqlite.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/job_queue.h"
#include "engine/listening/listen_stop.h"
#include "engine/pipeline/progress_reporters.h"
#include "engine/pipeline_entries.h"
#include "engine/plays.h"
#include "engine/refiling.h"
#include "engine/rescan_run.h"
#include "engine/save_tags.h"
#include "engine/settings/music_folders.h"
#include "engine/store_worker.h"
#include "engine/text_reembed.h"
#include "engine/todo/auto_fixes.h"
#include "engine/track_details.h"
#include "engine/words.h"
#include "meta/services/cache_requests.h"
#include "meta/services/tagged_texts.h"
#include "sync/oplog/audit.h"
#include "sync/oplog/reprocess_claim.h"

namespace tolvar::engine {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::log_line;
using meta::pipeline::JobKind;

constexpr auto kAddRetryWait = 5s;
constexpr int kAddRetries = 2;
constexpr auto kAddReportGap = 120ms;

struct HookSlot {
  std::mutex lock;
  detail::JobBodyHook hook;
  detail::Sleep sleep;
};

HookSlot& hook_slot() {
  static auto* const slot = new HookSlot;
  return *slot;
}

void sleep_for(std::chrono::milliseconds wait) {
  detail::Sleep sleep;
  {
    auto& slot = hook_slot();
    std::lock_guard lock(slot.lock);
    sleep = slot.sleep;
  }
  if (sleep) {
    sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

// Runs `body`; a fault is logged and comes back as the text the job ends with.
template <class F>
std::optional<std::string> guarded(F&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    base::report_current_exception();
    log_line(fmt::format("store: job panicked, carrying on: {}", e.what()));
  } catch (...) {
    base::report_current_exception();
    log_line("store: job panicked, carrying on: ");
  }
  return std::string(kInternalErrorText);
}

void not_yet(const Job& job) {
  log_line(fmt::format("store: the \"{}\" job isn't available yet", job_label(job.kind())));
}

std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - since).count();
}

std::optional<std::int64_t> first_of(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

meta::pipeline::Pipeline job_pipeline(StoreWorker& w, JobKind kind) {
  const auto& storage = w.in.context->storage;
  return meta::pipeline::pipeline_for_job(w.store, storage.models, kind, base::KeyLookup::for_process(), storage.data);
}

void publish_galaxy(StoreWorker& w, const core::layout::GalaxyChart& chart, bool flag,
                    std::optional<std::int64_t> focus) {
  w.publish(galaxy_event_for_chart(w.store, chart, flag, focus));
}

// Charts the galaxy into the slot when it is empty, then places the songs
// anew in it.
base::Result<void> place_anew(StoreWorker& w, std::span<const std::int64_t> ids) {
  if (!w.chart) w.chart = TRY(chart_galaxy_quiet(w.store));
  if (!ids.empty()) TRY(core::layout::galaxy_refresh_stars(*w.chart, w.store, ids));
  return {};
}

// Charts afresh for the event; the slot stays empty, so the next job that
// places songs charts once more.
base::Result<void> chart_and_publish(StoreWorker& w, std::optional<std::int64_t> focus) {
  w.chart.reset();
  auto chart = TRY(chart_galaxy_quiet(w.store));
  publish_galaxy(w, *chart, true, focus);
  return {};
}

// ---- build

void build_galaxy(StoreWorker& w) {
  const auto began = base::clock().steady_now();
  auto built = startup_galaxy(w.store);
  log_line(fmt::format("perf: Job::Build build_keep {} ms (+{} ms since the worker started; saved chart reused: {})",
                       ms_since(began), ms_since(w.started), !(built && built->chart)));
  if (!built) {
    w.publish(EngineEvent::Error{fmt::format("galaxy: {}", built.error().chain())});
    return;
  }
  w.publish(std::move(built->event));
  base::startup_mark("store worker: start-up galaxy sent");
  w.chart = std::move(built->chart);
}

// ---- scan

void scan_failed(StoreWorker& w, const std::string& error) {
  w.chart.reset();
  log_line(fmt::format("scan failed: {}", error));
  const bool cancelled = w.in.scan_cancel && w.in.scan_cancel->load();
  w.publish(EngineEvent::ScanEnded{cancelled, 0, error});
}

std::vector<fs::path> gather_scan_roots(const Storage& storage) {
  std::vector<fs::path> roots = storage.roots;
  std::vector<fs::path> more = settings::music_folders();
  if (storage.paths) more.push_back(storage.paths->data / "library-handsoff");
  for (auto& folder : more) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) roots.push_back(std::move(folder));
  }
  return roots;
}

void scan_audit(StoreWorker& w) {
  const auto copies =
      w.store.db().query_optional<std::int64_t>("SELECT count(*) FROM tracks WHERE duplicate_of IS NOT NULL");
  const std::int64_t linked = copies && *copies ? **copies : 0;
  std::uint64_t retired = 0;
  if (meta::services::server_flag_allows("auto_retire")) {
    auto r = sync::oplog::retire_unservable(w.store, 2);
    if (!r) {
      log_line(fmt::format("audit: retiring unservable songs failed: {}", r.error().chain()));
    } else {
      retired = *r;
    }
  }
  auto trimmed = sync::oplog::trim_sync_entries(w.store);
  if (!trimmed) {
    log_line(fmt::format("audit: sync trim failed: {}", trimmed.error().chain()));
    return;
  }
  log_line(fmt::format("audit: {} extra copies linked to their song, {} songs no device has any more retired, {} "
                       "replaced sync entries dropped",
                       linked, retired, *trimmed));
}

void scan_galaxy(StoreWorker& w, std::unique_ptr<core::layout::GalaxyChart> charted) {
  if (charted) {
    w.chart = std::move(charted);
    publish_galaxy(w, *w.chart, true, std::nullopt);
    return;
  }
  if (w.chart) return;
  auto fits = saved_chart_reusable(w.store);
  if (fits && *fits) {
    if (w.events.galaxy_published) return;
    auto started = startup_galaxy(w.store);
    if (!started) {
      log_line(fmt::format("scan: sending the saved galaxy failed: {}", started.error().chain()));
      return;
    }
    w.publish(std::move(started->event));
    w.chart = std::move(started->chart);
    return;
  }
  auto chart = chart_galaxy_quiet(w.store);
  if (!chart) {
    log_line(fmt::format("scan: charting the galaxy failed: {}", chart.error().chain()));
    return;
  }
  w.chart = std::move(*chart);
  publish_galaxy(w, *w.chart, true, std::nullopt);
}

void scan_job(StoreWorker& w, const Job& job, const PipelineEntries& entries) {
  if (!entries.scan_pass) {
    not_yet(job);
    w.publish(EngineEvent::ScanEnded{false, 0, std::string(kNotAvailableYet)});
    return;
  }
  auto& cancel = *w.in.scan_cancel;
  cancel.store(false);
  const auto& storage = w.in.context->storage;
  if (storage.paths) {
    if (auto made = settings::ensure_folders(*storage.paths); !made) {
      w.publish(EngineEvent::ScanEnded{false, 0, fmt::format("can't create Music/Tolvar: {}", made.error().chain())});
      return;
    }
  }
  if (auto failed = ensure_models(storage.models, w.events)) {
    w.publish(EngineEvent::ScanEnded{false, 0, fmt::format("model download failed: {}", *failed)});
    return;
  }
  const auto roots = gather_scan_roots(storage);
  set_pipeline_busy(true);
  ScanHook hook{{}, base::clock().steady_now()};
  std::optional<base::Result<std::unique_ptr<core::layout::GalaxyChart>>> pass;
  auto fault = guarded([&] {
    auto pipeline = job_pipeline(w, JobKind::Scan);
    pass = entries.scan_pass(pipeline, roots, [&](const Progress& p) { place_stars_progress(w, hook, p); }, cancel);
    if (*pass && !cancel.load()) todo_auto_fixes(w.store, *w.in.context);
  });
  set_pipeline_busy(false);
  const bool cancelled = cancel.load();
  if (fault || !*pass) {
    w.chart.reset();
    const std::string error = fault ? *fault : (*pass).error().chain();
    log_line(fmt::format("scan failed: {}", error));
    w.publish(EngineEvent::ScanEnded{cancelled, 0, error});
    return;
  }
  scan_audit(w);
  scan_galaxy(w, std::move(**pass));
  w.publish(EngineEvent::ScanEnded{cancelled, 0, std::nullopt});
  // The songs the scan brought in are the idle listen pass's to hear now.
  listening::wake_listen_if_idle();
  if (!cancelled) send_job(Job::CompareAlbums{});
}

// ---- add file

std::string add_name(const Job::AddFile& job) {
  return job.path.has_filename() ? base::path_text(job.path.filename()) : std::string();
}

void add_failed(StoreWorker& w, const std::string& name, const std::string& error) {
  w.chart.reset();
  w.publish(EngineEvent::AddEnded{name, false, error});
}

struct AddReporter {
  StoreWorker& w;
  const std::string& name;
  std::optional<std::chrono::steady_clock::time_point> last;

  void report(std::string_view phase, double fraction) {
    const auto now = base::clock().steady_now();
    if (last && now - *last < kAddReportGap && fraction < 1) return;
    last = now;
    const double f = std::clamp(fraction, 0.0, 1.0);
    const auto done = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(f * 1000)), 1000);
    w.publish(EngineEvent::Progress{"Charting the galaxy", done, 1000, fmt::format("Adding {} · {}", name, phase)});
  }
};

// One attempt: the new star's name, or the error.
base::Result<std::string> add_once(StoreWorker& w, const fs::path& path, AddReporter& reporter,
                                   const PipelineEntries& entries) {
  if (auto failed = ensure_models(w.in.context->storage.models, w.events)) return base::fail(*failed);
  auto pipeline = job_pipeline(w, JobKind::AddFile);
  const auto id = TRY(entries.add_file(pipeline, path, [&](std::string_view phase, double f) {
    reporter.report(phase, f);
  }));
  reporter.report("Finding its place", 0);
  double offset = 0;
  double scale = 1;
  if (!w.chart) {
    w.chart = TRY(chart_galaxy(w.store, [&](std::string_view phase, float f) { reporter.report(phase, f); }));
    offset = 0.7;
    scale = 0.3;
  }
  const auto placed = TRY(core::layout::galaxy_place(w.chart, w.store, id, [&](std::string_view phase, float f) {
    reporter.report(phase, offset + scale * f);
  }));
  w.restamp.emplace_back("add");
  publish_galaxy(w, *w.chart, true, id);
  const auto& names = w.chart->view.texts;
  return placed.index < names.size() ? names[placed.index].title : std::string();
}

void add_job(StoreWorker& w, const Job& job, const Job::AddFile& data, const PipelineEntries& entries) {
  const std::string name = add_name(data);
  if (!entries.add_file) {
    not_yet(job);
    add_failed(w, name, std::string(kNotAvailableYet));
    return;
  }
  AddReporter reporter{w, name, std::nullopt};
  for (int retries = 0;;) {
    std::optional<base::Result<std::string>> added;
    auto fault = guarded([&] { added = add_once(w, data.path, reporter, entries); });
    if (!fault && *added) {
      w.publish(EngineEvent::AddEnded{name, true, **added});
      return;
    }
    const std::string error = fault ? *fault : (*added).error().chain();
    w.chart.reset();
    if (error.find("database is locked") != std::string::npos && retries < kAddRetries) {
      ++retries;
      log_line(fmt::format("add {}: database was busy, trying again in 5 s ({} of 2)", name, retries));
      sleep_for(kAddRetryWait);
      continue;
    }
    add_failed(w, name, error);
    return;
  }
}

// ---- details, saves

void details_job(StoreWorker& w, const Job::Details& data) {
  auto records = collect_track_details(w.store, data.track_ids);
  if (!records) {
    w.publish(EngineEvent::SaveStatus{true, fmt::format("can't load track details: {}", records.error().chain())});
    return;
  }
  w.publish(EngineEvent::Details{std::make_shared<const std::vector<TrackDetails>>(std::move(*records))});
}

// A save, on this thread; a save and file then files the saved songs into
// the Library. A failure note wins: nothing is filed after files weren't
// written.
void save_job(StoreWorker& w, const tags::TagEdit& edit, bool write_files, const Job& job) {
  auto saved = save_tags(w.store, *w.in.context, edit, write_files);
  if (!saved) {
    w.publish(EngineEvent::SaveStatus{true, saved.error().chain()});
    return;
  }
  if (saved->failure_note) {
    w.publish(EngineEvent::SaveStatus{true, *saved->failure_note});
    return;
  }
  if (job.kind() == kind::kSaveAndFile) saved->suffix += file_saved_tracks(w.store, *w.in.context, edit.tracks);
  if (saved->changes + saved->re_embedded == 0) {
    w.publish(EngineEvent::SaveStatus{false, saved_status_text(*saved, edit.tracks.size())});
    return;
  }
  if (auto placed = place_anew(w, edit.tracks); !placed) {
    w.publish(EngineEvent::SaveStatus{
        true, fmt::format("saved, but the galaxy didn't rebuild: {}", placed.error().chain())});
    return;
  }
  publish_galaxy(w, *w.chart, true, first_of(edit.tracks));
  w.restamp.emplace_back("edit");
  w.publish(EngineEvent::SaveStatus{false, saved_status_text(*saved, edit.tracks.size())});
}

// ---- merges

void merge_job(StoreWorker& w, const Job::Merge& data) {
  auto status = [&]() -> base::Result<std::string> {
    std::optional<std::string_view> artist;
    if (!data.album_artist.empty()) artist = data.album_artist;
    TRY(w.store.merge_albums(data.track_ids, data.title, artist, std::nullopt));
    const auto notes = TRY(refile_album_tracks(w.store, *w.in.context, data.track_ids,
                                               data.rename ? "rename" : "merge"));
    TRY(chart_and_publish(w, first_of(data.track_ids)));
    const std::string text =
        data.rename ? fmt::format("Renamed to “{}”", data.title)
                    : fmt::format("Merged {} into “{}”", plural(data.track_ids.size(), "track"), data.title);
    return text + notes;
  }();
  if (!status) {
    w.publish(EngineEvent::SaveStatus{true, status.error().chain()});
    return;
  }
  w.publish(EngineEvent::SaveStatus{false, std::move(*status)});
}

void unmerge_job(StoreWorker& w, const Job::Unmerge& data) {
  auto status = [&]() -> base::Result<std::string> {
    if (data.saved.empty()) {
      TRY(w.store.unmerge_albums(data.track_ids));
    } else {
      TRY(w.store.undo_merge(data.track_ids, data.saved));
    }
    const auto notes = TRY(refile_album_tracks(w.store, *w.in.context, data.track_ids, "unmerge"));
    TRY(chart_and_publish(w, first_of(data.track_ids)));
    return fmt::format("{} {}", data.saved.empty() ? "Un-merged" : "Undone:",
                       plural(data.track_ids.size(), "track")) +
           notes;
  }();
  if (!status) {
    w.publish(EngineEvent::SaveStatus{true, status.error().chain()});
    return;
  }
  w.publish(EngineEvent::SaveStatus{false, std::move(*status)});
}

// ---- shared tags and re-embedding

void tolvar_tags_job(StoreWorker& w, const Job::TolvarTags& data) {
  auto updated = [&]() -> base::Result<void> {
    if (data.changed) TRY(meta::services::mark_tagged_texts_dirty(w.store));
    const auto ids = TRY(re_embed_texts(w.store, w.in.context->storage.models));
    TRY(place_anew(w, ids));
    return {};
  }();
  if (!updated) {
    log_line(fmt::format("tolvar tags: galaxy update failed, will retry: {}", updated.error().chain()));
    return;
  }
  publish_galaxy(w, *w.chart, true, std::nullopt);
  w.restamp.emplace_back("tolvar tags");
}

void reembed_job(StoreWorker& w, const Job::Reembed& data) {
  if (auto marked = mark_texts_dirty(w.store, w.in.context->storage.models, data.track_ids); !marked) {
    log_line(fmt::format("edit: re-embed after a save failed, will retry: {}", marked.error().chain()));
  }
  if (auto placed = place_anew(w, data.track_ids); !placed) {
    w.chart.reset();
    log_line(fmt::format("edit: galaxy update failed: {}", placed.error().chain()));
    return;
  }
  publish_galaxy(w, *w.chart, true, first_of(data.track_ids));
  w.restamp.emplace_back("edit");
}

// ---- fetch now, album comparison

void fetch_now_job(StoreWorker& w, const Job& job, const Job::FetchNow& data, const PipelineEntries& entries) {
  if (!entries.process_batch) {
    not_yet(job);
    w.publish(EngineEvent::FetchStatus{true, std::string(kNotAvailableYet)});
    return;
  }
  auto& cancel = *w.in.scan_cancel;
  cancel.store(false);
  if (auto failed = ensure_models(w.in.context->storage.models, w.events)) {
    w.publish(EngineEvent::FetchStatus{true, fmt::format("model download failed: {}", *failed)});
    return;
  }
  ProgressGate gate;
  auto fetched = [&]() -> base::Result<std::string> {
    auto pipeline = job_pipeline(w, JobKind::FetchNow);
    const auto handled = TRY(entries.process_batch(pipeline, data.track_ids, [&](const Progress& p) {
      report_batch_progress(w.events, gate, p);
    }, cancel));
    std::string text = cancel.load() ? std::string("Fetch cancelled") : fmt::format("Fetched {}", plural(handled, "track"));
    TRY(chart_and_publish(w, std::nullopt));
    return text;
  }();
  w.chart.reset();
  if (!fetched) {
    log_line(fmt::format("fetch now failed: {}", fetched.error().chain()));
    w.publish(EngineEvent::FetchStatus{true, fetched.error().chain()});
    return;
  }
  log_line(fmt::format("fetch now ended: {}", *fetched));
  w.publish(EngineEvent::FetchStatus{false, std::move(*fetched)});
}

void compare_albums_job(StoreWorker& w, const Job& job, const PipelineEntries& entries) {
  if (w.in.closing->load()) return;
  if (!entries.album_lookup_step) {
    not_yet(job);
    return;
  }
  if (w.in.scan_cancel->exchange(false)) queue::set_jobs_pending(pending_jobs() > 0);
  auto pipeline = job_pipeline(w, JobKind::CompareAlbums);
  bool reported = false;
  const auto compared = entries.album_lookup_step(pipeline, w.events, reported, [] { return jobs_pending(); });
  if (compared > 0) log_line(fmt::format("album lookup: {} albums compared", compared));
  const bool goes_on = jobs_pending() && !w.in.closing->load();
  if (reported) {
    w.publish(EngineEvent::AlbumsCompared{goes_on ? std::string() : fmt::format("Compared {}", plural(compared, "album"))});
  }
  // Behind every job that waits now; not counted as pending.
  if (goes_on) send_job(Job::CompareAlbums{});
}

// ---- Rescan and Reprocess

RunInputs run_inputs(StoreWorker& w, std::span<const std::int64_t> ids, RunKind kind,
                     const PipelineEntries& entries) {
  return RunInputs{w.store,  *w.in.context, ids, *w.in.scan_cancel, w.events, kind, entries,
                   op_log_claims(w.store), {}};
}

void rescan_job(StoreWorker& w, const Job& job, const Job::Rescan& data, const PipelineEntries& entries) {
  if (!entries.reprocess || !entries.widen_to_albums) {
    not_yet(job);
    w.publish(EngineEvent::RunStatus{true, std::string(kNotAvailableYet)});
    return;
  }
  auto widened = entries.widen_to_albums(w.store, data.track_ids);
  const std::vector<std::int64_t> albums = widened ? std::move(*widened) : data.track_ids;
  auto blocker = sync::oplog::rescan_blocker(w.store, albums);
  if (!blocker) {
    log_line(fmt::format("rescan: claim check: {}", blocker.error().chain()));
  } else if (*blocker) {
    w.publish(EngineEvent::RunStatus{true, fmt::format("{}. Rescan waits until it finishes.", claim_text(**blocker))});
    return;
  }
  rescan_run(run_inputs(w, data.track_ids, RunKind::Rescan, entries));
  w.chart.reset();
}

base::Result<std::vector<std::int64_t>> local_track_ids(core::store::Store& store) {
  auto st = TRY(store.db().prepare_cached("SELECT id FROM tracks WHERE status != ?1 ORDER BY id"));
  TRY(st->bind(1, "remote"));
  std::vector<std::int64_t> ids;
  while (TRY(st->step())) ids.push_back(st->int64(0));
  st->reset();
  return ids;
}

void embed_run(StoreWorker& w, const std::vector<std::int64_t>& ids, const PipelineEntries& entries) {
  auto& cancel = *w.in.scan_cancel;
  cancel.store(false);
  const auto began = base::clock().steady_now();
  auto pipeline = job_pipeline(w, JobKind::Embed);
  ProgressGate gate;
  auto counts = entries.re_embed(pipeline, ids, [&](const Progress& p) { report_progress(w.events, gate, p); },
                                 cancel);
  std::string text;
  if (!counts) {
    text = fmt::format("Re-embed failed: {}", counts.error().chain());
  } else if (cancel.load()) {
    text = fmt::format("Re-embed cancelled after {}{}", plural(counts->analysed, "track"),
                       counts->failed > 0 ? fmt::format(" · {} failed", counts->failed) : std::string());
  } else {
    text = fmt::format("Re-embedded {}{}", plural(counts->analysed, "track"),
                       counts->failed > 0 ? fmt::format(" · {} failed (see tolvar.log)", counts->failed)
                                          : std::string());
  }
  const auto seconds = std::llround(std::chrono::duration<double>(base::clock().steady_now() - began).count());
  log_line(fmt::format("reprocess ({}): {} in {} s ({} tracks asked)", "Embed", text, seconds, ids.size()));
  if (auto chart = chart_galaxy_quiet(w.store); !chart) {
    log_line(fmt::format("reprocess: galaxy: {}", chart.error().chain()));
  } else {
    publish_galaxy(w, **chart, true, std::nullopt);
  }
  w.publish(EngineEvent::RunStatus{!counts, std::move(text)});
}

void reprocess_job(StoreWorker& w, const Job& job, const Job::Reprocess& data, const PipelineEntries& entries) {
  const bool identify = data.mode == Job::ReprocessMode::Identify;
  if (identify ? !entries.reprocess || !entries.widen_to_albums : !entries.re_embed) {
    not_yet(job);
    w.publish(EngineEvent::RunStatus{true, std::string(kNotAvailableYet)});
    return;
  }
  auto ids = local_track_ids(w.store);
  if (!ids) {
    w.publish(EngineEvent::RunStatus{true, fmt::format("can't list tracks: {}", ids.error().chain())});
    return;
  }
  if (auto failed = ensure_models(w.in.context->storage.models, w.events)) {
    w.publish(EngineEvent::RunStatus{true, fmt::format("model download failed: {}", *failed)});
    return;
  }
  auto claim = sync::oplog::take_reprocess_claim(w.store, data.name, base::clock().unix_millis());
  if (!claim) {
    auto other = sync::oplog::active_reprocess_claim(w.store);
    if (other && *other) {
      w.publish(EngineEvent::RunStatus{true, fmt::format("{}. Try again when it finishes.", claim_text(**other))});
    } else {
      w.publish(EngineEvent::RunStatus{true, claim.error().chain()});
    }
    return;
  }
  if (*claim) log_line(fmt::format("reprocess: claim taken as {}", data.name));
  if (identify) {
    rescan_run(run_inputs(w, *ids, RunKind::Reprocess, entries));
  } else {
    embed_run(w, *ids, entries);
  }
  w.chart.reset();
  auto released = sync::oplog::release_reprocess_claim(w.store);
  if (!released) {
    log_line(fmt::format("reprocess: release claim: {}", released.error().chain()));
  } else if (*released) {
    log_line("reprocess: claim released");
  }
}

// The job bodies. Where the pipeline entry a kind needs isn't there yet, its
// job says so in the log and answers with the event a failure of that kind
// sends, so that no screen waits for an answer that never comes.
void run_body(StoreWorker& w, Job& job) {
  const PipelineEntries entries = pipeline_entries();
  std::visit(
      [&](auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, Job::Build>) {
          build_galaxy(w);
        } else if constexpr (std::is_same_v<T, Job::Scan>) {
          scan_job(w, job, entries);
        } else if constexpr (std::is_same_v<T, Job::AddFile>) {
          add_job(w, job, data, entries);
        } else if constexpr (std::is_same_v<T, Job::Play>) {
          record_play(w.store, data.play);
        } else if constexpr (std::is_same_v<T, Job::Details>) {
          details_job(w, data);
        } else if constexpr (std::is_same_v<T, Job::Edit> || std::is_same_v<T, Job::SaveAndFile>) {
          save_job(w, data.edit, data.write_files, job);
        } else if constexpr (std::is_same_v<T, Job::Rescan>) {
          rescan_job(w, job, data, entries);
        } else if constexpr (std::is_same_v<T, Job::FetchNow>) {
          fetch_now_job(w, job, data, entries);
        } else if constexpr (std::is_same_v<T, Job::CompareAlbums>) {
          compare_albums_job(w, job, entries);
        } else if constexpr (std::is_same_v<T, Job::Reprocess>) {
          reprocess_job(w, job, data, entries);
        } else if constexpr (std::is_same_v<T, Job::Merge>) {
          merge_job(w, data);
        } else if constexpr (std::is_same_v<T, Job::Unmerge>) {
          unmerge_job(w, data);
        } else if constexpr (std::is_same_v<T, Job::TolvarTags>) {
          tolvar_tags_job(w, data);
        } else if constexpr (std::is_same_v<T, Job::Placed>) {
          place_stars(w.store, w.chart, data.track_ids, true, [&w](EngineEvent e) { w.publish(std::move(e)); });
        } else if constexpr (std::is_same_v<T, Job::Reembed>) {
          reembed_job(w, data);
        } else if constexpr (std::is_same_v<T, Job::Flush>) {
          data.reply.answer();
        }
      },
      job.data);
}

void body_or_hook(StoreWorker& w, Job& job) {
  if (job.kind() != kind::kFlush) {
    if (auto hook = detail::job_body_hook()) {
      hook(job);
      return;
    }
  }
  run_body(w, job);
}

}  // namespace

void run_store_job(StoreWorker& w, Job& job) {
  if (job.kind() == kind::kScan) {
    if (auto fault = guarded([&] { body_or_hook(w, job); })) scan_failed(w, *fault);
    return;
  }
  if (auto* add = job.get<Job::AddFile>()) {
    // The body may take the job's data; the name is kept for the failure.
    const std::string name = add_name(*add);
    if (auto fault = guarded([&] { body_or_hook(w, job); })) add_failed(w, name, *fault);
    return;
  }
  body_or_hook(w, job);
}

namespace detail {

void set_job_body_hook_for_test(JobBodyHook hook) {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.lock);
  slot.hook = std::move(hook);
}

JobBodyHook job_body_hook() {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.lock);
  return slot.hook;
}

void set_sleep_for_test(Sleep sleep) {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.lock);
  slot.sleep = std::move(sleep);
}

}  // namespace detail

}  // namespace tolvar::engine
