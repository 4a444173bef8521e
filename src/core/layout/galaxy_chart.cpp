#include "core/layout/galaxy_chart.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/quiet_gate.h"
#include "base/thread.h"
#include "core/layout/edge_file.h"
#include "core/layout/star_weights.h"
#include "core/store/store.h"

namespace tolvar::core::layout {

namespace {

// The naming loop reports once every this many entries.
constexpr std::size_t kNameReportEvery = 32;

struct Listing {
  std::vector<std::int64_t> ids;
  std::vector<std::uint8_t> guessed;
};

Listing listing_of(const GalaxyInputs& inputs) {
  Listing l;
  l.ids.reserve(inputs.tracks.size() + inputs.left_out.size());
  l.ids.insert(l.ids.end(), inputs.tracks.begin(), inputs.tracks.end());
  l.ids.insert(l.ids.end(), inputs.left_out.begin(), inputs.left_out.end());
  l.guessed = inputs.text_guessed;
  l.guessed.resize(l.ids.size(), 0);
  return l;
}

// Names every listed song from one snapshot of the store; with `progress`
// the loop reports "Naming {} of {} songs".
base::Result<std::vector<StarName>> name_all(store::Store& store, std::span<const std::int64_t> ids,
                                             Progress* progress) {
  const auto snapshot = TRY(StarLabelSnapshot::read(store));
  std::vector<StarName> out;
  out.reserve(ids.size());
  const std::size_t n = ids.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (progress && i % kNameReportEvery == 0) {
      progress->report(fmt::format("Naming {} of {} songs", group_digits(i), group_digits(n)),
                       std::min(1.0f, 0.85f + 0.12f * static_cast<float>(i) / static_cast<float>(n)));
    }
    out.push_back(TRY(snapshot.name(ids[i])));
  }
  return out;
}

}  // namespace

bool edges_fit(const EdgeGraph& graph, std::uint64_t stars) {
  if (graph.pairs.size() != graph.weights.size()) return false;
  for (const auto& [from, to] : graph.pairs) {
    if (from >= to || to >= stars) return false;
  }
  return true;
}

base::Result<std::unique_ptr<GalaxyChart>> galaxy_chart(store::Store& store, GalaxyInputs inputs,
                                                        Progress& progress) {
  auto chart = std::make_unique<GalaxyChart>();
  GalaxyView& v = chart->view;
  if (inputs.tracks.empty()) {
    const auto snapshot = TRY(StarLabelSnapshot::read(store));
    for (std::size_t i = 0; i < inputs.left_out.size(); ++i) {
      insert_star(*chart, i, inputs.left_out[i], TRY(snapshot.name(inputs.left_out[i])), 0);
    }
    v.weight = TRY(read_star_weights(store, v.ids));
    progress.report("Charted", 1.0f);
    chart->audio_layout = TRY(layout_space({}, chart_params(), {}));
    chart->text_layout = TRY(layout_space({}, chart_params(), {}));
    return chart;
  }

  base::wait_for_window("galaxy chart");
  chart->audio_layout = TRY(layout_space(inputs.audio, chart_params(), layout_progress(progress, "sound", 0.1f, 0.45f)));
  chart->text_layout = TRY(layout_space(inputs.text, chart_params(), layout_progress(progress, "text", 0.45f, 0.85f)));

  Listing listed = listing_of(inputs);
  v.ids = std::move(listed.ids);
  v.guessed = std::move(listed.guessed);
  v.weight = TRY(read_star_weights(store, v.ids));
  v.texts = TRY(name_all(store, v.ids, &progress));
  progress.report("Saving the map", 0.97f);

  chart->placed = inputs.tracks.size();
  chart->audio_vectors = std::move(inputs.audio);
  chart->text_vectors = std::move(inputs.text);
  refresh_view(*chart);
  TRY(save_coords(*chart, store));

  const std::span<const std::int64_t> stars(v.ids.data(), chart->placed);
  const std::string key = chart_key(stars, chart->audio_vectors, chart->text_vectors,
                                    std::span<const Pos3>(v.audio_pos.data(), chart->placed),
                                    std::span<const Pos3>(v.text_pos.data(), chart->placed));
  TRY(store.stamp_chart(store::ChartStamp{key, v.ids.front()}));
  if (auto path = edge_file_path(store)) write_edge_file(*path, key, v.audio_edges, v.text_edges);
  progress.report("Charted", 1.0f);
  return chart;
}

base::Result<GalaxyView> reuse_chart(store::Store& store, const GalaxyInputs& inputs, ReusableChart saved,
                                     std::optional<EdgeGraphs> edges,
                                     const std::optional<std::filesystem::path>& edge_path, base::LapTimer& timer,
                                     Progress& progress, const CallerReads& caller_reads) {
  // The graphs, when they must be built, overlap everything else below. The
  // thread reads the inputs only and is joined on every way out.
  std::optional<base::Result<EdgeGraphs>> built;
  std::jthread graphs;
  bool started = false;
  if (!edges) {
    try {
      graphs = base::spawn_named("galaxy-graphs", [&inputs, &built] {
        const bool background = base::wait_for_window("galaxy kNN graphs");
        auto sound = space_edges(inputs.audio, background);
        if (!sound) {
          built = std::unexpected(sound.error());
          return;
        }
        auto text = space_edges(inputs.text, background);
        if (!text) {
          built = std::unexpected(text.error());
          return;
        }
        built = EdgeGraphs{export_edges(*sound), export_edges(*text)};
      });
      started = true;
    } catch (const std::system_error& e) {
      base::log_line(fmt::format("galaxy: the neighbour graphs' thread can't start: {}", e.what()));
    }
  }

  GalaxyView v;
  Listing listed = listing_of(inputs);
  v.ids = std::move(listed.ids);
  v.guessed = std::move(listed.guessed);
  auto weights = read_star_weights(store, v.ids);
  if (!weights) return std::unexpected(weights.error());
  v.weight = std::move(*weights);
  auto texts = name_all(store, v.ids, nullptr);
  if (!texts) return std::unexpected(texts.error());
  v.texts = std::move(*texts);
  timer.lap("sizes and labels");

  if (caller_reads) caller_reads(v.ids, v.texts);
  timer.lap("caller's reads");

  if (!edges) {
    if (!started) return base::fail(std::string(kGraphsNeverStartedText));
    graphs.join();
    timer.lap("knn graphs (waited for)");
    if (!built) return base::fail(std::string(kGraphsStoppedText));
    if (!*built) return std::unexpected(built->error().context(std::string(kGraphsStoppedText)));
    edges = std::move(**built);
    if (edge_path) write_edge_file(*edge_path, saved.key, edges->first, edges->second);
  }
  progress.report("Naming songs", 0.5f);

  v.audio_pos = std::move(saved.audio_coords);
  v.text_pos = std::move(saved.text_coords);
  v.audio_pos.resize(v.ids.size(), Pos3{0, 0, 0});
  v.text_pos.resize(v.ids.size(), Pos3{0, 0, 0});
  v.audio_edges = std::move(edges->first);
  v.text_edges = std::move(edges->second);
  progress.report("Charted", 1.0f);
  return v;
}

base::Result<GalaxyStart> galaxy_start(store::Store& store, const ProgressFn& progress_fn,
                                       const CallerReads& caller_reads) {
  base::LapTimer timer("galaxy start:");
  Progress progress(progress_fn);
  GalaxyInputs inputs = TRY(galaxy_gather(store, progress));
  timer.lap("gather");

  auto saved = TRY(reusable_chart(store, inputs));
  if (!saved) {
    auto chart = TRY(galaxy_chart(store, std::move(inputs), progress));
    GalaxyStart out{chart->view, chart->placed, std::move(chart)};
    return out;
  }
  timer.lap("saved_chart");
  base::LapTimer reuse_timer("galaxy reuse:");
  progress.report("Linking neighbours by sound", 0.1f);

  const auto path = edge_file_path(store);
  std::optional<EdgeGraphs> edges;
  if (path) edges = read_edge_file(*path, saved->key);
  const std::uint64_t stars = inputs.tracks.size();
  if (edges && (!edges_fit(edges->first, stars) || !edges_fit(edges->second, stars))) edges.reset();
  reuse_timer.lap(edges ? "edges from the edge file" : "no edge file for this chart");

  GalaxyView view = TRY(reuse_chart(store, inputs, std::move(*saved), std::move(edges), path, reuse_timer, progress,
                                    caller_reads));
  timer.lap("reuse");
  return GalaxyStart{std::move(view), stars, nullptr};
}

}  // namespace tolvar::core::layout
