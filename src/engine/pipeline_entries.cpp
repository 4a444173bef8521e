#include "engine/pipeline_entries.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/paths.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/pipeline/progress_reporters.h"
#include "meta/pipeline/add_file.h"
#include "meta/pipeline/album_lookup_step.h"
#include "meta/pipeline/batch_entries.h"
#include "meta/pipeline/re_embed.h"
#include "meta/pipeline/scan_pass.h"

namespace tolvar::engine {

namespace {

namespace mp = meta::pipeline;

// The scan's galaxy refresh is the worker's own charting: the loud one
// reports through the scan's reporter as the charting phase.
mp::GalaxyRefresh worker_refresh() {
  return mp::GalaxyRefresh{
      [](core::store::Store& store, const ProgressReporter& progress) -> base::Result<core::layout::ChartResult> {
        auto chart = TRY(chart_galaxy(store, [&](std::string_view detail, float fraction) {
          if (progress) report_galaxy_chart(progress, detail, fraction);
        }));
        return core::layout::ChartResult{std::move(chart)};
      },
      [](core::store::Store& store) -> base::Result<core::layout::ChartResult> {
        return core::layout::ChartResult{TRY(chart_galaxy_quiet(store))};
      },
  };
}

base::Result<std::unique_ptr<core::layout::GalaxyChart>> run_scan_pass(
    Pipeline& p, const std::vector<std::filesystem::path>& roots, const ProgressReporter& progress,
    const StopFlag& stop) {
  std::vector<std::string> texts;
  texts.reserve(roots.size());
  for (const auto& root : roots) texts.push_back(base::path_text(root));
  // A scan that found the library as it was keeps the galaxy it has.
  auto outcome = TRY(mp::scan_pass(p, texts, progress, stop, true, worker_refresh()));
  if (auto* charted = std::get_if<mp::Charted>(&outcome)) return std::move(charted->chart.chart);
  return std::unique_ptr<core::layout::GalaxyChart>{};
}

base::Result<std::int64_t> run_add_file(Pipeline& p, const std::filesystem::path& path, const AddProgress& report) {
  return mp::add_file(p, path, [&](const mp::Progress& step) {
    if (!report) return;
    const double fraction = step.total == 0 ? 0.0 : static_cast<double>(step.done) / static_cast<double>(step.total);
    report(mp::phase_label(step.phase), fraction);
  });
}

base::Result<std::uint64_t> run_process_batch(Pipeline& p, std::span<const std::int64_t> ids,
                                              const ProgressReporter& progress, const StopFlag& stop) {
  const auto handled = TRY(mp::process_batch(p, ids, progress, stop));
  return static_cast<std::uint64_t>(handled.size());
}

base::Result<EmbedCounts> run_re_embed(Pipeline& p, std::span<const std::int64_t> ids,
                                       const ProgressReporter& progress, const StopFlag& stop) {
  const auto counts = TRY(mp::re_embed(p, ids, progress, stop));
  return EmbedCounts{counts.embedded, counts.failed};
}

// The comparison gives way to other jobs: the flag is raised as soon as one
// waits, which the walk reads before each album.
std::uint64_t run_album_lookup(Pipeline& p, WorkerEventContext& events, bool& reported,
                               const std::function<bool()>& jobs_waiting) {
  StopFlag give_way{jobs_waiting && jobs_waiting()};
  return mp::album_lookup_step(
      p,
      [&](const mp::Progress& step) {
        report_comparing_albums(reported, events, step.done, step.total, step.text);
        if (jobs_waiting && jobs_waiting()) give_way.store(true);
      },
      give_way);
}

// The metadata pipeline's own entries, each behind the small adapter its job
// needs.
PipelineEntries program_entries() {
  PipelineEntries entries;
  entries.scan_pass = run_scan_pass;
  entries.add_file = run_add_file;
  entries.process_batch = run_process_batch;
  entries.reprocess = [](Pipeline& p, std::span<const std::int64_t> ids, const ProgressReporter& progress,
                         const StopFlag& stop) { return mp::reprocess(p, ids, progress, stop); };
  entries.widen_to_albums = [](core::store::Store& store, std::span<const std::int64_t> ids) {
    return mp::widen_to_albums(store, ids);
  };
  entries.re_embed = run_re_embed;
  entries.album_lookup_step = run_album_lookup;
  return entries;
}

struct Slot {
  std::mutex lock;
  std::optional<PipelineEntries> replaced;
};

Slot& slot() {
  static auto* const s = new Slot;
  return *s;
}

}  // namespace

PipelineEntries pipeline_entries() {
  static const PipelineEntries program = program_entries();
  auto& s = slot();
  std::lock_guard lock(s.lock);
  return s.replaced ? *s.replaced : program;
}

namespace detail {
void set_pipeline_entries_for_test(std::optional<PipelineEntries> entries) {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  s.replaced = std::move(entries);
}
}  // namespace detail

}  // namespace tolvar::engine
