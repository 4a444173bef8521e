#include "core/store/clean_slate.h"

#include <fmt/format.h>

namespace tolvar::core::store {

std::string debug_text(const CleanSlateCounts& c) {
  return fmt::format(
      "CleanSlateCounts {{ text_tag: {}, track_field: {}, popularity: {}, tag_proposal: {}, partial_flags: {} }}",
      c.text_tag, c.track_field, c.popularity, c.tag_proposal, c.partial_flags);
}

// The wipe itself arrives with the rest of the clean-slate bookkeeping; until
// then it reports that there is nothing to do, so preparation stays correct
// for new files and never records a wipe that did not happen.
Result<std::optional<CleanSlateCounts>> run_clean_slate(Store&) { return std::optional<CleanSlateCounts>(); }

}  // namespace tolvar::core::store
