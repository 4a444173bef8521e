#pragma once
// What both store threads know of the storage: one shared, read-only copy.

#include "engine/storage.h"

namespace tolvar::engine {

struct WorkerContext {
  Storage storage;
};

}  // namespace tolvar::engine
