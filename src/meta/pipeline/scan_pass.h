#pragma once
// The scan: the library brought in line with the music folders, then the
// chain of steps that turns newly found files into identified, measured and
// embedded songs, and last the galaxy redrawn, or nothing redrawn when
// nothing changed. Every step is timed into the log under "scan stage".

#include <functional>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"
#include "core/layout/chart_result.h"
#include "meta/pipeline/progress.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

class Pipeline;

// The store worker's galaxy refresh: `loud` reports its progress, `quiet`
// (after a stop) doesn't.
struct GalaxyRefresh {
  std::function<base::Result<core::layout::ChartResult>(core::store::Store&, const ProgressReporter&)> loud;
  std::function<base::Result<core::layout::ChartResult>(core::store::Store&)> quiet;
};

// Nothing in the library changed, so the galaxy was not redrawn.
struct Unchanged {
  friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct Charted {
  core::layout::ChartResult chart;
};
using ScanOutcome = std::variant<Unchanged, Charted>;

// A stop ends the chain early and still redraws the galaxy, quietly, with
// what the pass got through. A failing replay of interrupted file moves is
// named on standard error and the pass goes on; any other step's error is
// the pass's.
base::Result<ScanOutcome> scan_pass(Pipeline& p, std::span<const std::string> roots, const ProgressReporter& progress,
                                    const StopFlag& stop, bool check_unchanged, const GalaxyRefresh& refresh);

}  // namespace tolvar::meta::pipeline
