#include "engine/listening/listen_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <unordered_set>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/whole_file.h"
#include "core/folders/durable_save.h"
#include "core/analysis/resample.h"
#include "core/folders/folder_state.h"
#include "core/models/device_benchmark.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "engine/listening/listen_ctx.h"
#include "engine/listening/listen_stop.h"
#include "meta/pipeline/listen_song.h"
#include "meta/pipeline/listening_queue.h"
#include "meta/settings/ui_prefs.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine::listening {

using base::Result;
using namespace std::chrono_literals;
namespace pipeline = meta::pipeline;

namespace {

constexpr std::size_t kBatchSize = 20;
constexpr auto kBatchEvery = 15s;
constexpr auto kTodoEvery = 60s;
constexpr auto kPullEvery = 3600s;
// A song of four minutes at the model's rate.
constexpr std::size_t kTypicalSongSamples = 5'760'000;

auto steady_now() { return base::clock().steady_now(); }

bool stopping() { return listen_pass_stop().stop.load(); }

// "Not below 0" for the unsigned counts.
std::uint64_t less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

class Pass {
 public:
  Pass(const ListenPassInputs& in, core::store::Store& store, core::models::EnvHandle env,
       pipeline::ListenCtx ctx, double target)
      : in_(in),
        store_(store),
        env_(std::move(env)),
        ctx_(std::move(ctx)),
        target_(target),
        batch_(steady_now()),
        upload_(steady_now()) {}

  Result<void> run(double secs_per_song) {
    secs_per_song_ = secs_per_song;
    since_ = read_since_mark(in_.data);
    while (!stopping()) TRY(cycle());
    hand_over_all();
    return {};
  }

 private:
  void report(const ListenStatus& s) {
    if (last_ == s) return;
    last_ = s;
    if (in_.status) in_.status(s);
  }

  void hand_over(std::optional<std::vector<std::int64_t>> ids) {
    if (ids && in_.placed) in_.placed(std::move(*ids));
  }
  void hand_over_all() { hand_over(batch_.take_all(steady_now())); }

  void release(std::string_view why) {
    if (pipeline::release_if_quiet(ctx_, pipeline::model_quiet_secs(*in_.vars))) {
      base::log_line(fmt::format("listening: {}, MERT session released", why));
    }
  }

  // Mode 2 holds the pass as the user's "not now" does.
  bool held_by_user_or_machine() const {
    return listen_answer() == kAnswerNotNow || listen_mode_get() == 2 || (weak_device() && music_playing());
  }

  void upload_if_due() {
    if (!upload_.due(steady_now())) return;
    std::pair<std::uint64_t, std::uint64_t> upload{0, 0};
    if (ctx_.cache) upload = ctx_.cache->send_waiting_vectors(50);
    const auto [sent, waiting] = upload;
    if (waiting > 0) {
      base::log_line(fmt::format("listening: sent {} of {} waiting sound vectors to the shared cache", sent, waiting));
    }
    upload_.after(steady_now(), sent, waiting);
  }

  std::string cache_note() const {
    if (!ctx_.cache) {
      return "no shared cache (none configured, or it couldn't be reached at start): every song is listened to here";
    }
    return fmt::format("shared cache {} asked for each identified song before listening", ctx_.cache->base_address());
  }

  Result<void> cycle() {
    upload_if_due();
    const std::uint64_t total = TRY(pipeline::queue_total(store_));
    if (total == 0) return idle_cycle();
    was_idle_ = false;

    if (!running_) {
      asked_.clear();
      pulled_.clear();
      const auto backlog = store_.listen_queue_counts(core::models::kAudioModelId, core::models::kAudioPreprocVersion)
                               .value_or(core::store::ListenBacklog{});
      base::log_line(fmt::format(
          "listening: {} songs queued: {} with no vector, {} with a vector of another model or preproc, {} asked "
          "again (Re-embed all); {}",
          total, backlog.never_listened, backlog.other_model, backlog.queued, cache_note()));
      computed_ = 0;
      downloaded_ = 0;
      running_ = true;
    }

    // Each waiting song is asked of the cache once per run.
    const auto lists = TRY(pipeline::queue_lists(store_));
    if (ctx_.cache) {
      std::vector<std::int64_t> ask;
      for (const auto* list : {&lists.outside, &lists.managed}) {
        for (const std::int64_t id : *list) {
          if (!asked_.contains(id)) ask.push_back(id);
        }
      }
      if (!ask.empty()) {
        auto got = ctx_.cache->ask_cache_for_queue(store_, ask, target_);
        pulled_.merge(got.pulled);
        asked_.merge(got.asked);
      }
    }
    auto pulls_in = [&](const std::vector<std::int64_t>& ids) {
      const auto n = std::ranges::count_if(ids, [&](std::int64_t id) { return pulled_.contains(id); });
      return static_cast<std::uint64_t>(n);
    };
    std::uint64_t pulls_managed = pulls_in(lists.managed);
    std::uint64_t pulls_other = pulls_in(lists.outside);
    const std::uint64_t waiting = less(total, pulls_managed + pulls_other);

    if (core::folders::place_move_running() || held_by_user_or_machine()) {
      hand_over_all();
      if (held_by_user_or_machine()) {
        report(waiting > 0 ? ListenStatus(ListenPaused{waiting}) : ListenStatus(ListenIdle{}));
      }
      release("paused");
      wait_for_wake(3s);
      return {};
    }

    if (listen_answer() == kAnswerNone && TRY(store_.relisten_count()) > 0) consent_to_listen(false);

    const double estimate = static_cast<double>(waiting) * secs_per_song_;
    if (should_ask_first(waiting, secs_per_song_, listen_ask_limit(*in_.vars))) {
      base::log_line(fmt::format("listening: asking first: {} songs, {}", waiting, duration_words(estimate)));
      report(ListenAsking{waiting, estimate});
      while (listen_answer() == kAnswerNone && !stopping()) {
        release("asking first");
        wait_for_wake(5s);
      }
      return {};
    }

    if (!last_todo_ || steady_now() - *last_todo_ >= kTodoEvery) {
      last_todo_ = steady_now();
      pipeline::queue_todo_settings(meta::todo::effective_todo_settings());
    }

    std::optional<std::int64_t> preferred;
    if (const auto playing = now_playing_path()) {
      preferred = TRY(store_.db().query_optional<std::int64_t>("SELECT id FROM tracks WHERE path = ?1", *playing));
    }
    const auto next = TRY(pipeline::next_to_listen(store_, preferred));
    if (!next) {
      wait_for_wake(1s);
      return {};
    }
    const std::int64_t id = *next;
    const std::string path = TRY(store_.db().query_one<std::string>("SELECT path FROM tracks WHERE id = ?1", id));
    const bool inbox = core::folders::in_managed_folder(path);
    if (inbox && TRY(pipeline::new_outside_managed(store_, reprocess_running()))) {
      hand_over_all();
      wait_for_wake(3s);
      return {};
    }
    auto [other_count, managed_count] = TRY(pipeline::queue_counts_with_new(store_, reprocess_running()));
    // (done, total) of the progress shown: the cache's deliveries, or the side's own songs.
    auto progress = [&](bool from_cache) {
      if (from_cache) return std::pair{fetched_, fetched_ + pulls_managed + pulls_other};
      const std::uint64_t count = inbox ? managed_count : other_count;
      const std::uint64_t pulls = inbox ? pulls_managed : pulls_other;
      const std::uint64_t done = inbox ? done_managed_ : done_other_;
      return std::pair{done, less(count, pulls) + done};
    };
    const bool getting = pipeline::cache_will_answer(ctx_, id, target_);
    {
      const auto [done, all] = progress(getting);
      report(ListenListening{inbox, getting, done, all, waiting, estimate});
    }

    if (listen_mode_get() == 1) {
      const unsigned hw = std::thread::hardware_concurrency();
      pipeline::set_thread_override(ctx_, true, std::max(1u, std::max(1u, hw > 0 ? hw - 1 : 0) / 2));
    } else {
      pipeline::set_thread_override(ctx_, false, 0);
    }

    const auto started = steady_now();
    const auto outcome = pipeline::listen_one_song(ctx_, env_, id);
    const double elapsed = std::chrono::duration<double>(steady_now() - started).count();
    if (outcome.kind == pipeline::SongOutcome::Kind::PutAside) return {};
    const bool from_cache = outcome.kind == pipeline::SongOutcome::Kind::Done && outcome.from_cache;
    if (outcome.kind == pipeline::SongOutcome::Kind::Failed) {
      base::log_line(fmt::format("listening: {}: {}", path, outcome.error ? outcome.error->chain() : ""));
    } else if (outcome.stored) {
      ++(from_cache ? downloaded_ : computed_);
      if (!from_cache && !inbox) batch_.add(id);
      if (!from_cache && elapsed > 0.2) secs_per_song_ = 0.8 * secs_per_song_ + 0.2 * elapsed;
    }
    if (from_cache) ++fetched_;
    else ++(inbox ? done_managed_ : done_other_);
    (inbox ? managed_count : other_count) = less(inbox ? managed_count : other_count, 1);

    const bool was_pulled = pulled_.erase(id) > 0;
    if (was_pulled) (inbox ? pulls_managed : pulls_other) = less(inbox ? pulls_managed : pulls_other, 1);
    {
      const auto [done, all] = progress(from_cache);
      const std::uint64_t left = was_pulled ? waiting : less(waiting, 1);
      report(ListenListening{inbox, from_cache, done, all, left, static_cast<double>(left) * secs_per_song_});
    }
    hand_over(batch_.due(steady_now()));

    if (listen_mode_get() == 1 && elapsed > 0.2) {
      wait_for_wake(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(elapsed)));
    }
    return {};
  }

  Result<void> idle_cycle() {
    if (running_) {
      base::log_line(fmt::format(
          "listening: queue done: {} computed on this machine, {} downloaded from the shared cache", computed_,
          downloaded_));
    } else if (!was_idle_) {
      base::log_line("listening: nothing to listen to");
    }
    was_idle_ = true;
    running_ = false;
    hand_over_all();
    const auto [other, managed] = TRY(pipeline::queue_counts_with_new(store_, reprocess_running()));
    if (other == 0 && managed == 0) done_managed_ = done_other_ = fetched_ = 0;
    if (last_ && !std::holds_alternative<ListenIdle>(*last_)) report(ListenIdle{});
    if ((!last_pull_ || steady_now() - *last_pull_ >= kPullEvery) && !core::folders::place_move_running() &&
        !held_by_user_or_machine()) {
      last_pull_ = steady_now();
      pull();
    }
    release("queue empty");
    set_idle_waiting(true);
    wait_for_wake(60s);
    set_idle_waiting(false);
    return {};
  }

  void pull() {
    auto pulled = pipeline::pull_better_vectors(ctx_, since_);
    if (pulled.since != since_) {
      since_ = pulled.since;
      // Losing the mark only means asking again from an older one.
      (void)core::folders::save_durably(in_.data / "vectors-since.txt", std::to_string(since_));
    }
    if (!pulled.track_ids.empty()) {
      base::log_line(
          fmt::format("listening: {} better-covered vectors from the shared cache", pulled.track_ids.size()));
      hand_over(std::move(pulled.track_ids));
    }
  }

  const ListenPassInputs& in_;
  core::store::Store& store_;
  core::models::EnvHandle env_;
  pipeline::ListenCtx ctx_;
  double target_ = 0;  // the coverage the cache's vectors must reach, percent
  PlacedBatch batch_;
  UploadSchedule upload_;
  double secs_per_song_ = 3.0;
  std::optional<ListenStatus> last_;
  std::optional<std::chrono::steady_clock::time_point> last_todo_;
  std::optional<std::chrono::steady_clock::time_point> last_pull_;
  std::int64_t since_ = 0;
  std::unordered_set<std::int64_t> asked_;
  std::unordered_set<std::int64_t> pulled_;
  bool running_ = false;
  bool was_idle_ = false;
  std::uint64_t computed_ = 0;
  std::uint64_t downloaded_ = 0;
  std::uint64_t fetched_ = 0;
  std::uint64_t done_managed_ = 0;
  std::uint64_t done_other_ = 0;
};

}  // namespace

std::int64_t read_since_mark(const std::filesystem::path& data_folder) {
  auto text = base::read_whole_file(data_folder / "vectors-since.txt", 4096);
  if (!text) return 0;
  std::string_view s = base::trim_white_space(*text);
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

std::optional<std::vector<std::int64_t>> PlacedBatch::due(std::chrono::steady_clock::time_point now) {
  const bool time_up = now - since_ >= kBatchEvery;
  if (time_up) since_ = now;
  if (ids_.size() >= kBatchSize || (time_up && !ids_.empty())) return std::exchange(ids_, {});
  return std::nullopt;
}

void UploadSchedule::after(std::chrono::steady_clock::time_point now, std::uint64_t sent, std::uint64_t waiting) {
  using std::chrono::seconds;
  if (sent < waiting) {
    interval_ = std::min(interval_, seconds(1800)) * 2;
    next_ = now + interval_;
    return;
  }
  next_ = now + (waiting >= 50 ? seconds(5) : seconds(300));
  interval_ = seconds(300);
}

std::optional<std::vector<std::int64_t>> PlacedBatch::take_all(std::chrono::steady_clock::time_point now) {
  since_ = now;
  if (ids_.empty()) return std::nullopt;
  return std::exchange(ids_, {});
}

Result<void> listen_pass(const ListenPassInputs& in) {
  wait_for_wake(listen_delay(*in.vars));
  if (stopping()) return {};

  auto store = TRY(core::store::Store::open(in.library));
  store.db().set_busy_timeout(30s);
  const auto env = TRY(core::models::ort_environment());
  const auto benchmark = core::models::device_benchmark(env, in.models / core::models::kAudioModelFile, *in.vars);
  base::log_line(fmt::format("device pick: {}", device_pick_text(benchmark)));
  const auto share = core::models::device_share(benchmark);
  set_device_verdict(share.share, share.slow || share.share < 26);
  const double target = share.slow ? 0.0 : static_cast<double>(share.share);
  const std::string target_text = share.slow ? std::string("any coverage") : fmt::format("≥ {} %", share.share);
  base::log_line(fmt::format("listening: coverage target {} %; songs the shared cache has at {} are pulled{}",
                             share.share, target_text,
                             share.share >= 50 ? "; idle time adds this machine's own samples" : ""));

  auto ctx = in.make_ctx ? TRY(in.make_ctx(store))
                         : TRY(listen_ctx_new(store, in.models, in.data,
                                              meta::settings::share_songs_preference(in.data), *in.vars));

  double secs_per_song = 3.0;
  const auto window_s = benchmark.device == core::models::Device::Gpu ? benchmark.gpu_s : benchmark.cpu_s;
  if (window_s) {
    const auto windows = core::analysis::window_plan(kTypicalSongSamples, share.share / 100.0).size();
    secs_per_song = *window_s * static_cast<double>(windows);
  }
  Pass pass(in, store, env, std::move(ctx), target);
  return pass.run(secs_per_song);
}

void start_listen_pass(ListenPassInputs inputs, const std::filesystem::path& data_folder, std::string version) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  set_listen_mode(listen_mode_from_prefs());
  core::models::set_device_file(data_folder / "listen-device.txt", std::move(version));
  try {
    base::spawn_named("listening", [inputs = std::move(inputs)] {
      Result<void> ran;
      try {
        ran = listen_pass(inputs);
      } catch (const std::exception& e) {
        ran = base::fail(e.what());
      } catch (...) {
        ran = base::fail("unknown failure");
      }
      if (!ran) {
        base::log_line(fmt::format("listening: stopped: {}", ran.error().chain()));
        if (inputs.status) inputs.status(ListenIdle{});
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the start is dropped without a report.
  }
}

Result<std::uint64_t> relisten_all(const std::filesystem::path& library) {
  auto store = TRY(core::store::Store::open(library));
  store.db().set_busy_timeout(30s);
  const std::uint8_t share = coverage_share().value_or(25);
  const std::uint64_t marked =
      TRY(store.queue_relisten_below(core::models::kAudioModelId, core::models::kAudioPreprocVersion,
                                     share / 100.0, "remote", "missing"));
  base::log_line(fmt::format("listening: re-embed all: {} songs below {} % coverage queued", marked, share));
  const bool consent = marked > 0 || TRY(store.relisten_count()) > 0;
  if (consent) consent_to_listen(true);
  wake_listen_pass();
  return marked;
}

}  // namespace tolvar::engine::listening
