#include "core/layout/galaxy_place.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/folders/folder_state.h"
#include "core/layout/galaxy_chart.h"
#include "core/layout/galaxy_inputs.h"
#include "core/layout/star_weights.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "core/store/text_vectors.h"

namespace tolvar::core::layout {

namespace {

std::optional<std::size_t> entry_of(const GalaxyView& v, std::int64_t id) {
  auto it = std::find(v.ids.begin(), v.ids.end(), id);
  if (it == v.ids.end()) return std::nullopt;
  return static_cast<std::size_t>(it - v.ids.begin());
}

// Any coordinate differs; NaN always does.
bool moved(const Pos3& a, const Pos3& b) {
  for (int i = 0; i < 3; ++i) {
    if (!(a[i] == b[i])) return true;
  }
  return false;
}

void remove_entry(GalaxyView& v, std::size_t i) {
  auto drop = [i](auto& list) {
    if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  };
  drop(v.ids);
  drop(v.audio_pos);
  drop(v.text_pos);
  drop(v.texts);
  drop(v.guessed);
  drop(v.weight);
}

base::Result<void> reweigh(GalaxyChart& chart, store::Store& store) {
  chart.view.weight = TRY(read_star_weights(store, chart.view.ids));
  return {};
}

// Every text vector of the galaxy's version, by track; one holding a NaN or
// an infinity counts as none.
base::Result<std::unordered_map<std::int64_t, std::vector<float>>> text_vectors_by_track(store::Store& store) {
  auto rows = TRY(store::text_vectors_all(store, kGalaxyTextVersion));
  std::unordered_map<std::int64_t, std::vector<float>> out;
  out.reserve(rows.size());
  for (auto& [id, v] : rows) {
    if (finite_vector(v)) out.emplace(id, std::move(v));
  }
  return out;
}

bool differs(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!(a[i] == b[i])) return true;
  }
  return false;
}

}  // namespace

base::Result<std::optional<std::vector<float>>> galaxy_audio_vec(store::Store& store, std::int64_t track_id) {
  auto v = TRY(store.audio_vec(track_id, models::kAudioModelId, models::kAudioPreprocVersion));
  if (v && !finite_vector(*v)) v.reset();
  return v;
}

base::Result<Placed> galaxy_place(std::unique_ptr<GalaxyChart>& chart, store::Store& store, std::int64_t track_id,
                                  const ProgressFn& progress_fn) {
  Progress progress = Progress::reported_now(progress_fn);
  if (progress_fn) progress_fn("Finding its place", 0.0f);
  std::optional<std::size_t> listing;
  if (auto i = entry_of(chart->view, track_id)) {
    if (*i < chart->placed) {
      if (progress_fn) progress_fn("Placed", 1.0f);
      return Placed{*i, {}};
    }
    listing = *i;
  }

  StarName name = TRY(star_name(store, track_id));
  const auto audio = TRY(galaxy_audio_vec(store, track_id));
  if (!audio || folders::in_managed_folder(name.path)) {
    if (listing) {
      progress.report("Listed", 1.0f);
      return Placed{*listing, {}};
    }
    const std::size_t end = chart->view.ids.size();
    insert_star(*chart, end, track_id, std::move(name), 0);
    TRY(reweigh(*chart, store));
    progress.report("Listed", 1.0f);
    return Placed{end, {}};
  }

  if (chart->placed < kIncrementalFrom) {
    GalaxyInputs inputs = TRY(galaxy_gather(store, progress));
    chart = TRY(galaxy_chart(store, std::move(inputs), progress));
    if (auto i = entry_of(chart->view, track_id); i && *i < chart->placed) {
      Placed out{*i, {}};
      for (std::uint64_t m = 0; m < chart->placed; ++m) out.moved.push_back(m);
      return out;
    }
    listing = entry_of(chart->view, track_id);
  }

  GalaxyChart& c = *chart;
  GalaxyView& v = c.view;
  if (listing) remove_entry(v, *listing);

  const auto texts = TRY(text_vectors_by_track(store));
  std::vector<float> text;
  std::uint8_t guessed = 0;
  if (auto t = texts.find(track_id); t != texts.end()) {
    text = t->second;
  } else {
    const std::size_t dim = c.text_vectors.empty() ? kDefaultTextDim : c.text_vectors.front().size();
    text = guess_text_vector_for_new(*audio, c.audio_vectors, v.guessed, c.text_vectors, dim);
    guessed = 1;
  }

  const std::uint64_t n = c.placed;
  const std::vector<Pos3> audio_before(v.audio_pos.begin(), v.audio_pos.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<Pos3> text_before(v.text_pos.begin(), v.text_pos.begin() + static_cast<std::ptrdiff_t>(n));

  progress.report("Settling its neighbours by sound", 0.1f);
  TRY(c.audio_layout.add(*audio, [&progress](float x) { neighbour_progress_sound(progress, x); }));
  progress.report("Settling its neighbours by text", 0.45f);
  TRY(c.text_layout.add(text, [&progress](float x) { neighbour_progress_text(progress, x); }));
  progress.report("Saving the map", 0.8f);

  c.audio_vectors.push_back(*audio);
  c.text_vectors.push_back(std::move(text));
  insert_star(c, n, track_id, std::move(name), guessed);
  c.placed = n + 1;
  TRY(reweigh(c, store));
  refresh_view(c);
  TRY(save_coords(c, store));
  progress.report("Placed", 1.0f);

  Placed out{n, {}};
  for (std::uint64_t i = 0; i < n; ++i) {
    if (moved(v.audio_pos[i], audio_before[i]) || moved(v.text_pos[i], text_before[i])) out.moved.push_back(i);
  }
  out.moved.push_back(n);
  return out;
}

base::Result<std::vector<std::uint64_t>> galaxy_refresh_stars(GalaxyChart& chart, store::Store& store,
                                                              std::span<const std::int64_t> track_ids) {
  const auto texts = TRY(text_vectors_by_track(store));
  GalaxyView& v = chart.view;
  const std::vector<Pos3> audio_before = v.audio_pos;
  const std::vector<Pos3> text_before = v.text_pos;

  for (auto id : track_ids) {
    const auto found = entry_of(v, id);
    if (!found) continue;
    const std::size_t i = *found;
    v.texts[i] = TRY(star_name(store, id));
    if (i >= chart.placed) continue;

    if (auto t = texts.find(id); t != texts.end()) {
      const auto& held = chart.text_vectors[i];
      const bool changed = t->second.size() != held.size() || (!held.empty() && differs(t->second, held));
      if (changed) {
        TRY(chart.text_layout.update(i, t->second));
        chart.text_vectors[i] = t->second;
        v.guessed[i] = 0;
      }
    }

    const auto audio = TRY(galaxy_audio_vec(store, id));
    if (!audio) continue;
    auto& held = chart.audio_vectors[i];
    if (audio->size() != held.size() || audio->empty()) continue;
    if (differs(*audio, held)) {
      TRY(chart.audio_layout.update(i, *audio));
      held = *audio;
    }
  }

  refresh_view(chart);
  TRY(save_coords(chart, store));
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < v.ids.size(); ++i) {
    const bool a = i >= audio_before.size() || moved(v.audio_pos[i], audio_before[i]);
    const bool t = i >= text_before.size() || moved(v.text_pos[i], text_before[i]);
    if (a || t) out.push_back(i);
  }
  return out;
}

}  // namespace tolvar::core::layout
