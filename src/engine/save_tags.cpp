#include "engine/save_tags.h"

#include "engine/jobs.h"

namespace tolvar::engine {

base::Result<SaveOutcome> save_tags(core::store::Store& /*store*/, const WorkerContext& /*context*/,
                                    const tags::TagEdit& /*edit*/, bool /*write_files*/) {
  return base::fail(std::string(kNotAvailableYet));
}

}  // namespace tolvar::engine
