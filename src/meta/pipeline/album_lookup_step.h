#pragma once
// Compare albums: the library's due albums compared with MusicBrainz one at
// a time, the comparisons kept for the To Do checks. Gives up after three
// failures in a row.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "meta/pipeline/progress.h"
#include "meta/todo/album_compare.h"

namespace tolvar::meta::pipeline {

class Pipeline;

// The listing and the comparison, so the walk over the albums can be run
// against any of them.
struct AlbumLookupSteps {
  std::function<base::Result<std::vector<todo::LookupAlbum>>(Pipeline&)> due;
  std::function<base::Result<void>(Pipeline&, const todo::LookupAlbum&, const StopFlag&)> compare;
};
// The To Do detectors' listing and comparison.
AlbumLookupSteps album_lookup_steps();

// The number of albums compared. Nothing is asked in Hands-off mode, with
// online lookups off or with MusicBrainz off. Errors go to standard error
// and give 0.
std::uint64_t album_lookup_step(Pipeline& p, const ProgressReporter& progress, const StopFlag& stop);
std::uint64_t album_lookup_step_with(Pipeline& p, const AlbumLookupSteps& steps, const ProgressReporter& progress,
                                     const StopFlag& stop);

}  // namespace tolvar::meta::pipeline
