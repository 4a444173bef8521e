#pragma once
// The check every tag writer asks before it writes into a song's file, and
// the user's own tag edits that genre writers weigh.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

// The song's file when it may be written: writing not switched off by the
// server, the path absolute and plain (no "." or ".." parts), inside one of
// the library roots and not in an Inbox folder below it or a folder the
// program stays out of. Otherwise an error saying why.
base::Result<std::filesystem::path> write_back_path(core::store::Store& store, std::int64_t track_id,
                                                    const std::vector<std::filesystem::path>& roots);

// The song's tags of the user's own source that the user added or removed,
// each text once.
base::Result<std::vector<std::string>> own_tag_edits(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::meta::pipeline
