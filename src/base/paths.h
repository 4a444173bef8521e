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

// True when `inner` is `folder` or lies inside it, for the code that moves
// and writes files. A folder's name is its bytes here: letter case counts.
// Compared whole component by whole component after lexical normalisation,
// so "/m/Rock" is not inside "/m/Ro" and "a//b/" is "a/b". Links are not
// followed: callers that must see through them resolve the paths first.
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& folder);

}  // namespace tolvar::base
