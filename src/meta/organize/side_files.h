#pragma once
// Music files and the files that travel with them: covers, cue sheets, rip
// logs, notes, playlists and lyrics. The shell's filing uses these too.

#include <filesystem>
#include <vector>

namespace tolvar::meta::organize {

// mp3, m4a, aac, ogg, oga, wav, aif, mp4, flac, aiff, alac, in any ASCII case.
bool is_audio_file(const std::filesystem::path& path);
// jpg, jpeg, png, cue, log, txt, nfo, m3u, m3u8, lrc, in any ASCII case; no
// extension, or one that isn't UTF-8, is none.
bool is_side_file(const std::filesystem::path& path);

// A music file lies somewhere below the folder. A folder that can't be
// listed holds none.
bool holds_music(const std::filesystem::path& folder);

// Moves every side file of the folder's tree to the same relative place
// under `destination` (a taken name gets its first free numbered variant)
// and removes the subfolders this empties. Files of writes in progress and
// symbolic links stay; a file that can't be moved is skipped. The new paths,
// in the order moved.
std::vector<std::filesystem::path> carry_side_files(const std::filesystem::path& folder,
                                                    const std::filesystem::path& destination);

}  // namespace tolvar::meta::organize
