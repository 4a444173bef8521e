#pragma once
// TOLVAR_TAGS, the program's own block in a music file: one entry
// "source:kind:name" for each of the song's text tags, so that another
// device or a later import gets them back from the file alone.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "meta/tags/derived_fields.h"

namespace tolvar::meta::tags {

// The entries for a song's text tags: rows grouped by source, kind and name
// (letter case aside), each group spelt as its strongest row; sorted by
// source, then strongest first, then kind and name.
std::vector<std::string> shared_tag_entries(const std::vector<TextTagRow>& tags);

// The entries a file carries: Vorbis comments "TOLVAR_TAGS" (FLAC and Ogg),
// the TXXX frame "TOLVAR_TAGS" (MP3), the free-form item com.tolvar/tags
// (MP4); nothing for other formats. Fails with "read {}".
base::Result<std::vector<std::string>> read_shared_tags(const std::filesystem::path& path);

}  // namespace tolvar::meta::tags
