#pragma once
// The store worker's side of the galaxy: the start-up chart, charting after
// jobs that changed the library, placing newly heard songs into the chart
// held in memory, and the event that carries the galaxy, with what the
// screens need beside it, to the front end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/layout/galaxy_place.h"
#include "core/layout/galaxy_progress.h"
#include "core/layout/galaxy_view.h"
#include "core/store/records.h"
#include "engine/events.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

struct GalaxyExtras {
  // Per song, in chart order: the text the galaxy's search looks in.
  std::vector<std::string> tag_texts;
  // (song, original-language title) of identified songs that have one.
  std::vector<std::pair<std::int64_t, std::string>> original_titles;
  std::vector<core::store::FewSourcesAlbum> few_source_albums;
  // Per path, in chart order: the path when a file is there.
  std::vector<std::optional<std::string>> existing_files;
};

// What one galaxy event carries, shared read-only by every screen: a copy of
// the chart's view (never its layouts or vectors), how many of its entries
// lead as placed stars, and the extras.
struct GalaxySnapshot {
  core::layout::GalaxyView view;
  std::uint64_t placed = 0;
  GalaxyExtras extras;
};

using SharedTags = std::vector<std::pair<std::string, std::string>>;

// The words a song is found by: shared tags, tag names and the year with its
// decades, sorted, each once, joined with " | ".
std::string tag_haystack(std::span<const std::pair<std::string, std::string>> shared_tags,
                         std::span<const std::string> tag_names, std::span<const core::store::TrackField> fields);

// Which of the paths hold a file; above 512 paths on up to 8 threads.
std::vector<std::optional<std::string>> existing_files(std::span<const std::string> paths);

// Reads that fail give empty lists; the extras never fail.
GalaxyExtras galaxy_extras(core::store::Store& store, std::span<const std::int64_t> ids,
                           std::span<const std::string> paths);
GalaxyExtras galaxy_extras_for(core::store::Store& store, const core::layout::GalaxyView& view);

EngineEvent galaxy_event(const core::layout::GalaxyView& view, std::uint64_t placed, GalaxyExtras extras,
                         bool flag, std::optional<std::int64_t> focus);
EngineEvent galaxy_event_for_chart(core::store::Store& store, const core::layout::GalaxyChart& chart, bool flag,
                                   std::optional<std::int64_t> focus);

struct StartupGalaxy {
  EngineEvent event;
  // None when the saved chart was used again.
  std::unique_ptr<core::layout::GalaxyChart> chart;
};

base::Result<StartupGalaxy> startup_galaxy(core::store::Store& store);

base::Result<std::unique_ptr<core::layout::GalaxyChart>> chart_galaxy_quiet(core::store::Store& store);
base::Result<std::unique_ptr<core::layout::GalaxyChart>> chart_galaxy(core::store::Store& store,
                                                                      const core::layout::ProgressFn& progress);
// Whether the saved chart still fits the library.
base::Result<bool> saved_chart_reusable(core::store::Store& store);

base::Result<core::layout::Placed> place_star(std::unique_ptr<core::layout::GalaxyChart>& chart,
                                              core::store::Store& store, std::int64_t track_id);

// Places newly heard songs into the chart held in `slot` (charting in full
// when it holds none) and publishes the galaxy. With `report` the run is
// logged and the map saved. A failure empties the slot.
void place_stars(core::store::Store& store, std::unique_ptr<core::layout::GalaxyChart>& slot,
                 std::span<const std::int64_t> ids, bool report, const std::function<void(EngineEvent)>& publish);

// The restamp outcome as the log words it: "map saved", "map not saved: the
// store changed meanwhile" or "map not saved: {error}".
std::string restamp_outcome(core::store::Store& store, const core::layout::GalaxyChart& chart);

}  // namespace tolvar::engine
