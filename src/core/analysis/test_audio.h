#pragma once
// Test and bench fixtures: synthesised signals written as WAV files, and the
// outside tools (sox, ffmpeg, fpcalc, loudgain) run on files in a temp folder.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace tolvar::core::analysis::testing {

enum class WavFormat { Pcm16, Float32 };

// Writes interleaved samples as a RIFF WAVE file.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved, std::uint32_t rate,
                      std::uint16_t channels, WavFormat format = WavFormat::Float32) {
  const std::uint16_t bits = format == WavFormat::Pcm16 ? 16 : 32;
  const std::uint16_t tag = format == WavFormat::Pcm16 ? 1 : 3;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(interleaved.size() * (bits / 8));
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * channels * (bits / 8));
  u16(static_cast<std::uint16_t>(channels * (bits / 8)));
  u16(bits);
  out.write("data", 4);
  u32(data_bytes);
  for (float v : interleaved) {
    if (format == WavFormat::Pcm16) {
      const double c = std::round(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0);
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(c)));
    } else {
      out.write(reinterpret_cast<const char*>(&v), 4);
    }
  }
}

inline std::vector<float> sine(double freq, double amplitude, std::uint32_t rate, std::size_t frames,
                               double phase = 0.0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate + phase));
  }
  return out;
}

// The same mono signal on every channel.
inline std::vector<float> on_channels(const std::vector<float>& mono, std::size_t channels) {
  std::vector<float> out(mono.size() * channels);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = mono[i];
  }
  return out;
}

// A few seconds of something song-like: a chord progression over a pulse and
// a little noise, so that fingerprints and features have material to hear.
inline std::vector<float> song(std::uint32_t rate, double seconds, std::uint32_t seed = 1) {
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames);
  std::uint32_t state = seed * 2654435761u + 1;
  const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63},
                               {196.0, 246.94, 293.66}};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto bar = static_cast<std::size_t>(t / 2.0 + seed) % 4;
    double v = 0.0;
    for (double f : chords[bar]) v += 0.15 * std::sin(2.0 * std::numbers::pi * f * t);
    const double beat = std::fmod(t, 0.5);
    v += 0.3 * std::exp(-beat * 30.0) * std::sin(2.0 * std::numbers::pi * 60.0 * beat);
    state = state * 1664525u + 1013904223u;
    v += 0.02 * ((static_cast<double>(state >> 8) / 16777216.0) - 0.5);
    out[i] = static_cast<float>(v);
  }
  return out;
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command and returns its standard output; `ok` tells whether it
// exited with 0.
inline std::string run(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  const int status = ::pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

inline bool have_tool(const std::string& name) {
  bool ok = false;
  run("command -v " + name, &ok);
  return ok;
}

}  // namespace tolvar::core::analysis::testing
