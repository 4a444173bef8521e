#pragma once
// Brings one song's file up to date with the names, fields and tags the
// library holds for it, after the user saved tag edits.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "meta/tags/tag_writer.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

// Writes only a file the write-back check allows under one of the roots,
// through a checked copy that replaces the file, then records the file's new
// size, time and version. An error after the replace still leaves the new
// file in place; the next save writes it again.
base::Result<tags::TagWriteReport> write_file_tags(core::store::Store& store, std::int64_t track_id,
                                                   const std::vector<std::filesystem::path>& roots);

}  // namespace tolvar::meta::todo
