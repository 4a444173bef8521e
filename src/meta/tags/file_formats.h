#pragma once
// The one table of file name extensions we take for audio files, shared by
// the tag readers and writers so the two never disagree about a file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvar::meta::tags {

enum class FileFormat : std::uint8_t {
  Mpeg,
  Aac,  // ADTS; read as MPEG, never written
  Flac,
  OggVorbis,
  OggOpus,
  OggSpeex,
  OggFlac,
  Mp4,
  Wav,
  Aiff,
  Ape,
  WavPack,
  Musepack,
  TrueAudio,
  Asf,
};

// The format the extension of a file name (or path) names, in any letter
// case; none for a name without one or an extension we don't take.
std::optional<FileFormat> format_for_extension(std::string_view name);

}  // namespace tolvar::meta::tags
