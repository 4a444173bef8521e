#pragma once
// The check that a tag write left the audio alone. The tag library rewrites
// containers as it saves, and a damaged file (a cut AIFF whose sizes run past
// its end) can come out of a save with its audio gone while every tag reads
// back right.

#include <filesystem>

#include "base/error.h"
#include "meta/tags/field_map.h"

namespace tolvar::meta::tags {

// Passes when the audio bytes of `written` are those of `original` (the
// frames of an MPEG or FLAC stream, a WAV or AIFF sound chunk, MP4 media
// data, Ogg audio pages), else when both decode to lengths within 50 ms of
// each other, or when the original doesn't decode at all. `shown` names the
// file in the message: "{shown}: the audio would change while writing tags
// ({before} s before, {after} s after)".
base::Result<void> check_audio_kept(const std::filesystem::path& original, const std::filesystem::path& written,
                                    AudioFormat format, const std::filesystem::path& shown);

}  // namespace tolvar::meta::tags
