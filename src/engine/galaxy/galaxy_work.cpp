#include "engine/galaxy/galaxy_work.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/lap.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/layout/chart_key.h"
#include "core/layout/galaxy_chart.h"
#include "core/layout/galaxy_inputs.h"
#include "core/store/few_picks.h"
#include "core/store/store.h"
#include "meta/services/tolvar_tags.h"

namespace tolvar::engine {

namespace {

using core::layout::GalaxyChart;
using core::layout::GalaxyView;

// Up to this many paths are checked on the calling thread.
constexpr std::size_t kPathsPerThread = 512;
constexpr std::size_t kMaxPathThreads = 8;

const std::string kDateFields[] = {"originaldate", "originalyear", "date"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> paths_of(const GalaxyView& view) {
  std::vector<std::string> out;
  out.reserve(view.texts.size());
  for (const auto& t : view.texts) out.push_back(t.path);
  return out;
}

std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - since).count();
}

template <class T>
T or_empty(base::Result<T> r) {
  return r ? std::move(*r) : T{};
}

}  // namespace

std::string tag_haystack(std::span<const std::pair<std::string, std::string>> shared_tags,
                         std::span<const std::string> tag_names, std::span<const core::store::TrackField> fields) {
  std::vector<std::string> words;
  words.reserve(shared_tags.size() + tag_names.size() + 3);
  for (const auto& [key, value] : shared_tags) words.push_back(value);
  words.insert(words.end(), tag_names.begin(), tag_names.end());
  for (const auto& name : kDateFields) {
    auto f = std::find_if(fields.begin(), fields.end(), [&](const auto& tf) { return tf.field == name; });
    if (f == fields.end()) continue;
    const std::string& v = f->value;
    if (v.size() >= 4 && std::all_of(v.begin(), v.begin() + 4, is_digit)) {
      words.push_back(v.substr(0, 4));
      words.push_back(v.substr(0, 3) + "0s");
      words.push_back(v.substr(2, 1) + "0s");
    }
    break;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return fmt::format("{}", fmt::join(words, " | "));
}

std::vector<std::optional<std::string>> existing_files(std::span<const std::string> paths) {
  std::vector<std::optional<std::string>> out(paths.size());
  auto check = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(paths[i], ec)) out[i] = paths[i];
    }
  };
  const std::size_t n = paths.size();
  if (n <= kPathsPerThread) {
    check(0, n);
    return out;
  }
  const std::size_t threads = std::min(kMaxPathThreads, (n + kPathsPerThread - 1) / kPathsPerThread);
  const std::size_t chunk = (n + threads - 1) / threads;
  std::vector<std::jthread> team;
  std::size_t done_here = n;
  for (std::size_t t = 0; t < threads; ++t) {
    const std::size_t first = t * chunk, last = std::min(n, first + chunk);
    try {
      team.push_back(base::spawn_named("galaxy-files", check, first, last));
    } catch (const std::system_error&) {
      // Without another thread the rest is checked here.
      done_here = first;
      break;
    }
  }
  team.clear();  // joins
  if (done_here < n) check(done_here, n);
  return out;
}

GalaxyExtras galaxy_extras(core::store::Store& store, std::span<const std::int64_t> ids,
                           std::span<const std::string> paths) {
  base::LapTimer timer("galaxy event:");
  GalaxyExtras out;
  const auto shared = or_empty(meta::services::tolvar_tags_by_track(store));
  const auto names = or_empty(store.visible_tag_names());
  const auto fields = or_empty(store.shown_fields_all(kDateFields));
  out.tag_texts.reserve(ids.size());
  for (auto id : ids) {
    const auto s = shared.find(id);
    const auto n = names.find(id);
    const auto f = fields.find(id);
    out.tag_texts.push_back(tag_haystack(s == shared.end() ? SharedTags{} : s->second,
                                         n == names.end() ? std::vector<std::string>{} : n->second,
                                         f == fields.end() ? std::vector<core::store::TrackField>{} : f->second));
  }
  timer.lap("tag_hay");

  if (auto titles = store.original_titles()) {
    out.original_titles.assign(titles->begin(), titles->end());
    std::sort(out.original_titles.begin(), out.original_titles.end());
  }
  timer.lap("orig titles");

  if (auto few = core::store::album_genre_sources(store)) {
    out.few_source_albums = std::move(*few);
  } else {
    std::fprintf(stderr, "tolvar: few_source_albums: %s\n", few.error().chain().c_str());
  }
  timer.lap("few_source_albums");

  out.existing_files = existing_files(paths);
  timer.lap("existing_files");
  return out;
}

GalaxyExtras galaxy_extras_for(core::store::Store& store, const GalaxyView& view) {
  return galaxy_extras(store, view.ids, paths_of(view));
}

EngineEvent galaxy_event(const GalaxyView& view, std::uint64_t placed, GalaxyExtras extras, bool flag,
                         std::optional<std::int64_t> focus) {
  auto snapshot = std::make_shared<const GalaxySnapshot>(GalaxySnapshot{view, placed, std::move(extras)});
  return EngineEvent::Galaxy{flag, focus, std::move(snapshot)};
}

EngineEvent galaxy_event_for_chart(core::store::Store& store, const GalaxyChart& chart, bool flag,
                                   std::optional<std::int64_t> focus) {
  return galaxy_event(chart.view, chart.placed, galaxy_extras_for(store, chart.view), flag, focus);
}

base::Result<StartupGalaxy> startup_galaxy(core::store::Store& store) {
  std::optional<GalaxyExtras> side;
  // On reuse the extras are read while the neighbour graphs are built.
  auto reads = [&](std::span<const std::int64_t> ids, std::span<const core::layout::StarName> names) {
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& n : names) paths.push_back(n.path);
    side = galaxy_extras(store, ids, paths);
  };
  auto started = TRY(core::layout::galaxy_start(store, {}, reads));
  base::startup_mark("store worker: start-up galaxy built");
  GalaxyExtras extras = side ? std::move(*side) : galaxy_extras_for(store, started.view);
  return StartupGalaxy{galaxy_event(started.view, started.placed, std::move(extras), false, std::nullopt),
                       std::move(started.chart)};
}

base::Result<std::unique_ptr<GalaxyChart>> chart_galaxy(core::store::Store& store,
                                                        const core::layout::ProgressFn& progress_fn) {
  core::layout::Progress progress(progress_fn);
  auto inputs = TRY(core::layout::galaxy_gather(store, progress));
  return core::layout::galaxy_chart(store, std::move(inputs), progress);
}

base::Result<std::unique_ptr<GalaxyChart>> chart_galaxy_quiet(core::store::Store& store) {
  return chart_galaxy(store, {});
}

base::Result<bool> saved_chart_reusable(core::store::Store& store) {
  core::layout::Progress quiet{core::layout::ProgressFn{}};
  const auto inputs = TRY(core::layout::galaxy_gather(store, quiet));
  const auto saved = TRY(core::layout::reusable_chart(store, inputs));
  return saved.has_value();
}

base::Result<core::layout::Placed> place_star(std::unique_ptr<GalaxyChart>& chart, core::store::Store& store,
                                              std::int64_t track_id) {
  return core::layout::galaxy_place(chart, store, track_id, {});
}

std::string restamp_outcome(core::store::Store& store, const GalaxyChart& chart) {
  auto stamped = core::layout::galaxy_restamp(chart, store);
  if (!stamped) return fmt::format("map not saved: {}", stamped.error().chain());
  return *stamped == core::layout::Restamp::Stamped ? "map saved" : "map not saved: the store changed meanwhile";
}

void place_stars(core::store::Store& store, std::unique_ptr<GalaxyChart>& slot, std::span<const std::int64_t> ids,
                 bool report, const std::function<void(EngineEvent)>& publish) {
  const auto began = base::clock().steady_now();
  const bool had_chart = slot != nullptr;
  auto placed = [&]() -> base::Result<void> {
    if (!slot) {
      slot = TRY(chart_galaxy_quiet(store));
      return {};
    }
    // Songs that were stars before this batch get their names and vectors
    // refreshed once the batch is in; songs the batch placed are not
    // refreshed again.
    std::vector<std::int64_t> before;
    for (auto id : ids) {
      const auto& v = slot->view.ids;
      const auto it = std::find(v.begin(), v.end(), id);
      if (it != v.end() && static_cast<std::uint64_t>(it - v.begin()) < slot->placed) before.push_back(id);
    }
    for (auto id : ids) TRY(place_star(slot, store, id));
    if (!before.empty()) TRY(core::layout::galaxy_refresh_stars(*slot, store, before));
    return {};
  }();
  if (!placed) {
    slot.reset();
    base::log_line(fmt::format("listening: placing {} new stars failed: {}", ids.size(), placed.error().chain()));
    return;
  }
  publish(galaxy_event_for_chart(store, *slot, false, std::nullopt));
  if (!report) return;
  const std::string note = !had_chart || !slot ? std::string("charted in full") : restamp_outcome(store, *slot);
  base::log_line(fmt::format("listening: placed {} stars in {} ms ({})", ids.size(), ms_since(began), note));
}

}  // namespace tolvar::engine
