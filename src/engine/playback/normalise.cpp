#include "engine/playback/normalise.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/env.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/store/albums.h"
#include "core/store/merge.h"
#include "core/store/store.h"
#include "engine/job_queue.h"
#include "engine/library/album_gains.h"
#include "engine/settings/synced_prefs.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::playback {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

float song_gain(bool measured, bool peak_known, float lufs, float peak, float target, float ceiling) {
  if (!measured) return 0.0f;
  float gain = target - lufs;
  // Only a lift is limited by the peak; turning a song down can't clip it.
  if (gain > 0.0f && peak_known) gain = std::min(gain, std::max(ceiling - peak, 0.0f));
  return std::clamp(gain, -30.0f, 20.0f);
}

std::string_view norm_mode_name(std::uint8_t mode) {
  switch (mode) {
    case 1: return "song";
    case 2: return "album";
    default: return "off";
  }
}

namespace {

std::uint8_t effective_mode(std::uint8_t mode) { return mode == 1 || mode == 2 ? mode : 0; }

bool norm_log_on() { return base::process_env().get("TOLVAR_NORM_LOG").has_value(); }

float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

// Shortest text of a float, or None, as the diagnostics show optional values.
std::string optional_text(const std::optional<float>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

// ---- Normaliser

void Normaliser::store_mode(std::uint8_t mode) {
  mode_.store(mode, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void Normaliser::set_mode(std::uint8_t mode, std::uint8_t last) {
  mode = std::min<std::uint8_t>(mode, 2);
  store_mode(mode);
  const nlohmann::json value{{"mode", norm_mode_name(mode)},
                             {"last", norm_mode_name(mode != 0 ? mode : (last == 2 ? 2 : 1))}};
  settings::set_view_pref("normalise", value);
  base::log_line(fmt::format("normalise: mode {}", norm_mode_name(mode)));
}

std::optional<float> Normaliser::lookup(const std::string& key, std::uint8_t mode) const {
  std::shared_lock lock(table_lock_);
  const auto it = table_->find(key);
  if (it == table_->end()) return std::nullopt;
  switch (effective_mode(mode)) {
    case 1: return it->second.song;
    case 2: return it->second.album;
    default: return 0.0f;
  }
}

bool Normaliser::has_entry(const std::string& key) const {
  std::shared_lock lock(table_lock_);
  return table_->contains(key);
}

std::size_t Normaliser::table_size() const {
  std::shared_lock lock(table_lock_);
  return table_->size();
}

void Normaliser::install_table(GainTable table) {
  auto fresh = std::make_unique<const GainTable>(std::move(table));
  {
    std::unique_lock lock(table_lock_);
    table_.swap(fresh);
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
  // `fresh` now holds the old table and is freed here, on the worker.
}

void Normaliser::set_pending(fs::path path) {
  {
    std::lock_guard lock(pending_lock_);
    pending_ = std::move(path);
  }
  pending_wakeup_.notify_all();
}

std::optional<fs::path> Normaliser::take_pending() {
  std::lock_guard lock(pending_lock_);
  return std::exchange(pending_, std::nullopt);
}

bool Normaliser::pending_set() const {
  std::lock_guard lock(pending_lock_);
  return pending_.has_value();
}

bool Normaliser::wait_for_pending(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(pending_lock_);
  pending_wakeup_.wait_for(lock, stop, d, [this] { return pending_.has_value(); });
  return !stop.stop_requested();
}

void Normaliser::set_note_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(note_lock_);
  if (!note_listener_) note_listener_ = std::move(listener);
}

void Normaliser::send_note(const std::string& note) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(note_lock_);
    listener = note_listener_;
  }
  if (listener) listener(note);
}

// ---- a playing song's gain

NormGain normalise_gain(std::shared_ptr<Normaliser> normaliser, core::analysis::AudioFormat format,
                        const fs::path& path) {
  NormGain g;
  g.key = path.string();
  g.sample_rate = std::max<std::uint32_t>(format.rate, 1);
  g.channels = std::max<std::uint32_t>(format.channels, 1);
  const std::uint8_t mode = effective_mode(normaliser->mode());
  g.seen_generation = normaliser->generation();
  const auto found = normaliser->lookup(g.key, mode);
  const float gain_db = found.value_or(0.0f);
  if (!found) normaliser->set_pending(path);
  if (norm_log_on()) {
    base::log_line(fmt::format("normalise: {} {:+.2f} dB ({}) {}", norm_mode_name(mode), gain_db,
                               found ? "measured" : "not measured", g.key));
  }
  g.current = g.target = db_to_linear(gain_db);
  g.step = 1.0f;
  g.applied_mode = mode;
  g.normaliser = std::move(normaliser);
  return g;
}

void NormGain::refresh() {
  const std::uint32_t generation = normaliser->generation();
  if (generation == seen_generation) return;
  seen_generation = generation;
  const double elapsed = static_cast<double>(frames) / sample_rate;
  const std::uint8_t mode = effective_mode(normaliser->mode());
  // A new measurement only counts near the start: turning a song up or down
  // in the middle would be heard as a jump. A mode change is the user's own.
  if (mode == applied_mode && elapsed > 3.0) return;
  applied_mode = mode;
  const float fresh = db_to_linear(normaliser->lookup(key, mode).value_or(0.0f));
  if (std::fabs(fresh - target) < 1e-6f) return;
  target = fresh;
  if (frames == 0) {
    current = fresh;
    step = 1.0f;
  } else {
    step = static_cast<float>(
        std::pow(static_cast<double>(fresh) / current, 1.0 / (static_cast<double>(sample_rate) * 0.2 * channels)));
  }
}

// ---- preferences

std::uint8_t norm_prefs_read(Normaliser& normaliser) {
  std::uint8_t mode = 0;
  std::uint8_t last = 1;
  if (const auto pref = settings::view_pref("normalise"); pref && pref->is_object()) {
    const auto name = [&](const char* key) -> std::string {
      const auto it = pref->find(key);
      return it != pref->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string m = name("mode");
    mode = m == "song" ? 1 : (m == "album" ? 2 : 0);
    last = name("last") == "album" ? 2 : 1;
  }
  normaliser.store_mode(mode);
  return last;
}

// ---- the gain table

base::Result<std::size_t> build_gain_table(core::store::Store& store, Normaliser& normaliser) {
  struct Row {
    std::string path;
    std::optional<float> lufs, peak;
    float secs;
    std::optional<std::string> album;
  };
  std::vector<Row> rows;
  {
    // The album key comes in the same query, merged as the album shelf shows
    // it, so per-album gains follow the user's album merges.
    auto st = TRY(store.db().prepare_cached(fmt::format(
        "SELECT t.path, l.lufs, l.peak, l.secs, {} FROM loudness l JOIN tracks t ON t.id = l.track_id {}"
        " WHERE l.version = ?1 AND l.size = t.size AND l.mtime = t.mtime AND t.status NOT IN ('remote', 'missing')",
        core::store::kMergedAlbumKeyExpr, core::store::merge_join("t"))));
    TRY(st->bind_all(core::analysis::LOUDNESS_VERSION));
    while (TRY(st->step())) {
      const auto narrow = [](const std::optional<double>& v) {
        return v ? std::optional<float>(static_cast<float>(*v)) : std::nullopt;
      };
      rows.push_back({st->text(0), narrow(st->opt_real(1)), narrow(st->opt_real(2)), static_cast<float>(st->real(3)),
                      st->opt_text(4)});
    }
  }

  std::unordered_map<std::string, library::AlbumGroup> groups;
  for (const Row& r : rows) {
    if (!r.album || !r.lufs) continue;
    auto& g = groups[*r.album];
    g.songs.emplace_back(*r.lufs, r.secs);
    if (r.peak) g.peak = std::max(g.peak.value_or(*r.peak), *r.peak);
  }
  std::unordered_map<std::string, float> album_gains;
  library::album_loudness_gains(groups, album_gains);

  GainTable table;
  table.reserve(rows.size());
  for (Row& r : rows) {
    const float own = song_gain(r.lufs.has_value(), r.peak.has_value(), r.lufs.value_or(0.0f), r.peak.value_or(0.0f),
                                kTargetLufs, kPeakCeiling);
    float album = own;
    if (r.lufs && r.album) {
      if (const auto it = album_gains.find(*r.album); it != album_gains.end()) album = it->second;
    }
    table.insert_or_assign(std::move(r.path), NormGains{own, album});
  }
  const std::size_t entries = table.size();
  normaliser.install_table(std::move(table));
  return entries;
}

// ---- the worker

std::chrono::milliseconds norm_start_delay(const base::Env& env) {
  constexpr auto fallback = 8000ms;
  const auto text = env.get("TOLVAR_NORM_DELAY_MS");
  if (!text || text->empty()) return fallback;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return fallback;
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  if (ms > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) return fallback;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

namespace {

class RealSleeper final : public NormSleeper {
 public:
  explicit RealSleeper(Normaliser& n) : normaliser_(n) {}
  bool sleep(std::chrono::milliseconds d) override {
    std::this_thread::sleep_for(d);
    return true;
  }
  bool sleep_until_pending(std::chrono::milliseconds d) override {
    return normaliser_.wait_for_pending(d, std::stop_token());
  }

 private:
  Normaliser& normaliser_;
};

struct WorkItem {
  core::store::TrackFileRow row;
  bool priority = false;
};

}  // namespace

void normalise_worker(std::shared_ptr<Normaliser> normaliser, fs::path db_path, NormWorkerSeams seams) {
  NormSleeper& sleeper = *seams.sleeper;
  const base::Env& env = seams.env != nullptr ? *seams.env : base::process_env();
  const bool log_on = env.get("TOLVAR_NORM_LOG").has_value();
  if (!sleeper.sleep(norm_start_delay(env))) return;

  std::optional<core::store::Store> store;
  for (;;) {
    auto opened = core::store::Store::open(db_path);
    if (opened) {
      store.emplace(std::move(*opened));
      break;
    }
    base::log_line(fmt::format("normalise: store: {}", opened.error().chain()));
    if (!sleeper.sleep(60s)) return;
  }
  (void)build_gain_table(*store, *normaliser);

  std::vector<core::store::TrackFileRow> work;
  std::optional<fs::path> carried;  // a pending song not yet in the work list
  std::size_t measured_since_build = 0;
  auto last_build = base::clock().steady_now();
  std::string last_note;

  const auto rebuild = [&] {
    (void)build_gain_table(*store, *normaliser);
    measured_since_build = 0;
    last_build = base::clock().steady_now();
  };

  for (;;) {
    const std::uint8_t mode = normaliser->mode();
    if ((mode != 1 && mode != 2) || seams.library_job_running() || seams.place_move_running()) {
      if (!sleeper.sleep(3s)) return;
      continue;
    }

    std::optional<fs::path> pending = normaliser->take_pending();
    if (!pending) pending = std::exchange(carried, std::nullopt);
    std::optional<WorkItem> item;
    if (pending) {
      const std::string wanted = pending->string();
      const auto it = std::ranges::find(work, wanted, &core::store::TrackFileRow::path);
      if (it != work.end()) {
        item = WorkItem{*it, true};
        work.erase(it);
      } else if (work.empty()) {
        // The song may be new since the list was read: look for it again in
        // the fresh list rather than forget it.
        carried = std::move(pending);
      }
    }
    if (!item && !work.empty()) {
      item = WorkItem{std::move(work.back()), false};
      work.pop_back();
    }

    if (!item) {
      if (measured_since_build > 0) rebuild();
      auto fresh = store->tracks_missing_loudness();
      if (!fresh) {
        base::log_line(fmt::format("normalise: {}", fresh.error().chain()));
        if (!sleeper.sleep(30s)) return;
        continue;
      }
      work = std::move(*fresh);
      std::ranges::reverse(work);
      if (work.empty()) {
        carried.reset();
        if (!last_note.empty()) {
          last_note.clear();
          normaliser->send_note(last_note);
        }
        if (!sleeper.sleep_until_pending(60s)) return;
      }
      continue;
    }

    const auto& row = item->row;
    const auto started = base::clock().steady_now();
    base::Result<core::analysis::Loudness> measured = base::fail("not measured");
    try {
      measured = seams.measure(row.path);
    } catch (const std::exception& e) {
      measured = base::fail(fmt::format("the measurement failed unexpectedly: {}", e.what()));
    } catch (...) {
      measured = base::fail("the measurement failed unexpectedly");
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::clock().steady_now() - started).count();
    if (!measured) {
      base::log_line(fmt::format("normalise: can't measure {}: {}", row.path, measured.error().chain()));
    }
    std::optional<core::analysis::Loudness> value;
    if (measured) value = *measured;
    if (auto written = store->put_loudness(row.id, row.size, row.mtime, value); !written) {
      base::log_line(fmt::format("normalise: store write: {}", written.error().chain()));
      work.push_back(std::move(item->row));
      if (!sleeper.sleep(5s)) return;
      continue;
    }
    if (log_on) {
      const std::optional<float> lufs = value ? value->lufs : std::nullopt;
      const std::optional<float> peak = value ? value->peak : std::nullopt;
      std::optional<float> gain;
      if (lufs) gain = song_gain(true, peak.has_value(), *lufs, peak.value_or(0.0f), kTargetLufs, kPeakCeiling);
      base::log_line(fmt::format("normalise: measured {} LUFS, peak {} dBTP, song gain {} dB, {} s in {} ms: {}",
                                 optional_text(lufs), optional_text(peak), optional_text(gain),
                                 static_cast<std::int64_t>(value ? value->secs : 0.0f), took, row.path));
    }

    ++measured_since_build;
    if (item->priority || measured_since_build >= 25 || base::clock().steady_now() - last_build > 15s ||
        work.empty()) {
      rebuild();
      const std::size_t entries = normaliser->table_size();
      std::string note = work.empty() ? std::string()
                                      : fmt::format("{} of {} songs measured", entries, entries + work.size());
      if (note != last_note) {
        last_note = note;
        normaliser->send_note(note);
      }
      if (log_on) fmt::print(stderr, "normalise: gain table {} tracks\n", entries);
    }
    if (!sleeper.sleep(150ms)) return;
  }
}

void start_normalise_worker(std::shared_ptr<Normaliser> normaliser, fs::path db_path) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // Detached like the store thread: it never holds up the exit, and the
  // process ends it.
  base::spawn_named("loudness", [normaliser = std::move(normaliser), db_path = std::move(db_path)]() mutable {
    RealSleeper sleeper(*normaliser);
    NormWorkerSeams seams;
    seams.sleeper = &sleeper;
    seams.library_job_running = [] { return long_job_running(); };
    seams.place_move_running = [] { return core::folders::place_move_running(); };
    seams.measure = [](const fs::path& p) { return core::analysis::measure_loudness(p); };
    normalise_worker(std::move(normaliser), std::move(db_path), std::move(seams));
  }).detach();
}

void normaliser_start(const std::shared_ptr<Normaliser>& normaliser, const std::optional<fs::path>& db_path) {
  norm_prefs_read(*normaliser);
  if (db_path) start_normalise_worker(normaliser, *db_path);
}

}  // namespace tolvar::engine::playback
