#pragma once
// Checks made before the music folders move to another place: the nearest
// existing folder of a path, the free space on its volume, whether two places
// share a local volume, and how many library songs lie under a folder.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvar::core::folders {

// The path itself or its nearest existing parent (a relative path is taken
// from the working folder); none when nothing on the way exists.
std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path);

// Bytes free to ordinary users on the volume of the path's nearest existing parent.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// SMB, NFS, SMB2 or CIFS; a volume that can't be asked counts as a network one.
bool is_network_volume(const std::filesystem::path& path);

// Both on the same device, and neither on a network volume.
bool same_local_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// The songs of the library at `db` (none: no library yet) under the folder;
// 0 when the library can't be read.
std::size_t songs_under_folder(const std::optional<std::filesystem::path>& db, const std::filesystem::path& folder);

}  // namespace tolvar::core::folders
