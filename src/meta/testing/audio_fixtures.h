#pragma once
// Tiny audio files of every format we read, made once per test binary with
// the encoders the deps script installs (sox, lame, flac, ffmpeg, opusenc,
// speexenc), plus helpers to build the tags no encoder writes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/testing/temp_dir.h"

namespace tolvar::meta::testing {

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// An ID3v1.1 tag.
inline std::string id3v1(std::string_view title, std::string_view artist, unsigned char track) {
  std::string t = "TAG";
  auto field = [&](std::string_view s, std::size_t n) {
    std::string f(s.substr(0, n));
    f.resize(n, '\0');
    t += f;
  };
  field(title, 30);
  field(artist, 30);
  field("Album One", 30);
  field("1987", 4);
  field("", 28);
  t.push_back('\0');
  t.push_back(static_cast<char>(track));
  t.push_back('\xFF');
  return t;
}

// An APEv2 tag with a footer only.
inline std::string ape_tag(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  std::string body;
  for (auto [key, value] : items) {
    body += le32(static_cast<std::uint32_t>(value.size()));
    body += le32(0);
    body += key;
    body.push_back('\0');
    body += value;
  }
  std::string footer = "APETAGEX";
  footer += le32(2000);
  footer += le32(static_cast<std::uint32_t>(body.size() + 32));
  footer += le32(static_cast<std::uint32_t>(items.size()));
  footer += le32(0);
  footer.append(8, '\0');
  return body + footer;
}

// Adds a chunk at the end of a RIFF file and mends the RIFF size.
inline std::string with_riff_chunk(std::string wav, std::string_view id, std::string_view data) {
  wav += id;
  wav += le32(static_cast<std::uint32_t>(data.size()));
  wav += data;
  if (data.size() & 1) wav.push_back('\0');
  const std::string size = le32(static_cast<std::uint32_t>(wav.size() - 8));
  wav.replace(4, 4, size);
  return wav;
}

}  // namespace tolvar::meta::testing
