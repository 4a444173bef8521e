#pragma once
// Path tests that need no file system.

#include <filesystem>
#include <string>

namespace tolvar::base {

// The path as text; bytes that aren't UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// True when `path` is `folder` or lies inside it, compared as normalised,
// lower-cased text (a leading \\?\ dropped, trailing slashes dropped).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// ---- folder containment that keeps case (shared with the start-up checks)

// True when `inner` is `folder` or lies inside it: whole path components
// compared byte for byte, so "/m/Inbox2" is not inside "/m/Inbox" and case
// counts. No file system access.
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& folder);

}  // namespace tolvar::base
