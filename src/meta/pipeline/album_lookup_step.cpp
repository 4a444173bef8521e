#include "meta/pipeline/album_lookup_step.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "meta/pipeline/pipeline.h"

namespace tolvar::meta::pipeline {

namespace {

// Three failures in a row say the service or the network is down.
constexpr int kFailuresToGiveUp = 3;

}  // namespace

AlbumLookupSteps album_lookup_steps() {
  return {
      [](Pipeline& p) -> base::Result<std::vector<todo::LookupAlbum>> {
        const auto albums = TRY(todo::albums_for_lookup(p.store));
        const auto stored = TRY(todo::album_lookups(p.store));
        return todo::albums_due(p.store, stored, albums);
      },
      [](Pipeline& p, const todo::LookupAlbum& album, const StopFlag& stop) {
        return todo::compare_album(p.store, p.client, album, stop);
      },
  };
}

std::uint64_t album_lookup_step(Pipeline& p, const ProgressReporter& progress, const StopFlag& stop) {
  return album_lookup_step_with(p, album_lookup_steps(), progress, stop);
}

std::uint64_t album_lookup_step_with(Pipeline& p, const AlbumLookupSteps& steps, const ProgressReporter& progress,
                                     const StopFlag& stop) {
  if (core::folders::hands_off() || !p.todo.online || !p.musicbrainz) return 0;
  auto due = steps.due(p);
  if (!due) {
    fmt::print(stderr, "album lookup stopped: {}\n", due.error().chain());
    return 0;
  }
  if (due->empty()) return 0;
  const std::uint64_t total = due->size();
  std::uint64_t compared = 0;
  int in_a_row = 0;
  bool gave_up = false;
  std::optional<base::Error> last;
  for (std::size_t i = 0; i < due->size(); ++i) {
    const auto& album = (*due)[i];
    if (flag_set(stop)) return compared;
    if (progress) progress(Progress{album.label, i, total, kPhaseComparing});
    auto done = steps.compare(p, album, stop);
    if (done) {
      ++compared;
      in_a_row = 0;
      continue;
    }
    if (flag_set(stop)) return compared;
    fmt::print(stderr, "album lookup: {}: {}\n", album.label, done.error().chain());
    last = done.error();
    if (++in_a_row == kFailuresToGiveUp) {
      gave_up = true;
      break;
    }
  }
  if (last && (gave_up || compared == 0)) {
    fmt::print(stderr, "album lookup stopped: {}\n", last->chain());
    return 0;
  }
  if (progress) progress(Progress{"", total, total, kPhaseComparing});
  return compared;
}

}  // namespace tolvar::meta::pipeline
