#include "engine/plays.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/store/store.h"

namespace tolvar::engine {

void record_play(core::store::Store& /*store*/, const PlayRecord& play) {
  base::log_line(fmt::format("record_play: not recorded yet (track {})", play.track_id));
}

}  // namespace tolvar::engine
