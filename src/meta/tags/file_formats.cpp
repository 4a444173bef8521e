#include "meta/tags/file_formats.h"

#include <array>
#include <string>
#include <utility>

#include "base/text.h"

namespace tolvar::meta::tags {
namespace {

constexpr std::array<std::pair<std::string_view, FileFormat>, 32> kExtensions{{
    {"mp3", FileFormat::Mpeg},      {"mp2", FileFormat::Mpeg},       {"mp1", FileFormat::Mpeg},
    {"mpga", FileFormat::Mpeg},     {"aac", FileFormat::Aac},        {"flac", FileFormat::Flac},
    {"ogg", FileFormat::OggVorbis}, {"oga", FileFormat::OggVorbis},  {"opus", FileFormat::OggOpus},
    {"spx", FileFormat::OggSpeex},  {"m4a", FileFormat::Mp4},        {"m4b", FileFormat::Mp4},
    {"m4p", FileFormat::Mp4},       {"m4r", FileFormat::Mp4},        {"m4v", FileFormat::Mp4},
    {"mp4", FileFormat::Mp4},       {"3g2", FileFormat::Mp4},        {"alac", FileFormat::Mp4},
    {"wav", FileFormat::Wav},       {"wave", FileFormat::Wav},       {"aif", FileFormat::Aiff},
    {"aiff", FileFormat::Aiff},     {"aifc", FileFormat::Aiff},      {"afc", FileFormat::Aiff},
    {"ape", FileFormat::Ape},       {"wv", FileFormat::WavPack},     {"mpc", FileFormat::Musepack},
    {"mp+", FileFormat::Musepack},  {"mpp", FileFormat::Musepack},   {"tta", FileFormat::TrueAudio},
    {"wma", FileFormat::Asf},       {"asf", FileFormat::Asf},
}};

}  // namespace

std::optional<FileFormat> format_for_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 4) return std::nullopt;
  const std::string lower = base::ascii_lower(ext);
  for (const auto& [known, format] : kExtensions) {
    if (known == lower) return format;
  }
  return std::nullopt;
}

}  // namespace tolvar::meta::tags
