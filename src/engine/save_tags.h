#pragma once
// Saving a tag edit: into the library first, then into the music files when
// the job asks for it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/store/store.h"
#include "engine/tags/tag_edit.h"
#include "engine/worker_context.h"

namespace tolvar::engine {

struct SaveOutcome {
  // Notes for the status line, each beginning with " · "; may be empty.
  std::string suffix;
  std::uint64_t changes = 0;
  std::uint64_t re_embedded = 0;
  // Present when the library changed but some files weren't written.
  std::optional<std::string> failure_note;
};

// The status line of a save that stood: "No changes…" when it changed and
// re-embedded nothing, else "Saved {} change{} on {} track{} · …".
std::string saved_status_text(const SaveOutcome& outcome, std::size_t track_count);

// Runs on the calling store thread with its own connection. The library
// changes come first and stand whatever happens to the files; with
// `write_files` the songs' files follow under the file-write lock, which a
// caller already holding it keeps. The first store error ends the save.
base::Result<SaveOutcome> save_tags(core::store::Store& store, const WorkerContext& context,
                                    const tags::TagEdit& edit, bool write_files);

}  // namespace tolvar::engine
