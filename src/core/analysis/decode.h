#pragma once
// The program's one way into compressed audio: a streaming decoder that both
// analysis and playback read, and `probe_audio`, which folds a whole song to
// one channel for the measurements.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::core::analysis {

// A song decoded in full and folded to one channel (the mean of the channels),
// at the file's own rate.
struct DecodedAudio {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// One decoded buffer: interleaved 32-bit floats of whole frames. The view
// stays valid until the decoder's next call.
struct AudioBlock {
  std::span<const float> samples;
  std::uint32_t rate = 0;
  std::uint32_t channels = 1;
  std::size_t frames = 0;
};

// What the stream declares when it is opened; a stream may still change
// later (chained Ogg), which each block's own rate and channels show.
struct AudioFormat {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

class AudioDecoder {
 public:
  // Opens the file, probes its container and prepares the decoder of its
  // default audio track. Errors: "open {}" and "probe {}" (with the cause),
  // "no audio track", "no audio codec params", or the decoder's own error.
  static base::Result<AudioDecoder> open(const std::filesystem::path& path);

  AudioDecoder(AudioDecoder&&) noexcept;
  AudioDecoder& operator=(AudioDecoder&&) noexcept;
  ~AudioDecoder();

  // The next decoded buffer, or nothing once the stream has ended. Damaged
  // packets are skipped; a file cut short ends the stream where it stops.
  base::Result<std::optional<AudioBlock>> next();

  AudioFormat format() const;
  // The length in frames when the container says it.
  std::optional<std::uint64_t> duration_frames() const;
  // Positions the stream so that the next block starts exactly at `frame` (of
  // the opening rate): the container seeks back to a point at or before it
  // and the frames up to it are decoded and dropped. A refused seek leaves
  // the position as it was.
  base::Result<void> seek(std::uint64_t frame);

 private:
  struct Impl;
  friend struct DecoderAccess;
  explicit AudioDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The lowest sample rate analysed; lower rates are refused when decoding
// (the fingerprinter's own floor).
inline constexpr std::uint32_t kMinSampleRate = 1000;
// The highest: four times the highest studio rate. A resampler's filter
// grows with the ratio, so a header claiming gigahertz would have it build
// gigabytes of filter.
inline constexpr std::uint32_t kMaxSampleRate = 768000;

// Fails when `rate` is below kMinSampleRate or above kMaxSampleRate.
base::Result<void> check_sample_rate(std::uint32_t rate);

// Decodes the whole file and folds it to mono. Besides the errors of
// `AudioDecoder::open` and `next`, fails with "no samples decoded", when the
// rate is outside kMinSampleRate..kMaxSampleRate, or when the song decodes to more samples than
// can be analysed.
base::Result<DecodedAudio> probe_audio(const std::filesystem::path& path);

// Like `probe_audio`, but decodes no further than the first `seconds`.
base::Result<DecodedAudio> probe_audio_head(const std::filesystem::path& path, double seconds);

// What a file's headers say about its sound, read without decoding any.
struct AudioProbe {
  std::string codec;  // the file's extension in upper case
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> bit_depth;
  std::uint64_t size = 0;
  double duration = 0.0;
};
base::Result<AudioProbe> audio_probe(const std::filesystem::path& path);

}  // namespace tolvar::core::analysis
