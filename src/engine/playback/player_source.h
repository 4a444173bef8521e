#pragma once
// The samples of one playing song, as the output pulls them: decoded, then
// through the loudness gain, the equaliser and the signal tap's feed. It runs
// on the output's thread, which pulls one sample at a time; each frame is
// worked out when its first sample is asked for, so every channel stays in
// its place. Per sample it allocates nothing, takes no lock and makes no
// system call; shared settings are read through atomics at frame starts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/analysis/decode.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/tap.h"

namespace tolvar::engine::playback {

class PlayerSource {
 public:
  // Takes the opened decoder of the song at `path`. Fails when the stream
  // declares no rate or no channels.
  static base::Result<PlayerSource> make(core::analysis::AudioDecoder decoder, const std::filesystem::path& path,
                                         std::shared_ptr<Normaliser> normaliser,
                                         std::shared_ptr<const EqSettings> eq, std::shared_ptr<SignalTap> tap);
  // Opens the file and makes the source.
  static base::Result<PlayerSource> open(const std::filesystem::path& path, std::shared_ptr<Normaliser> normaliser,
                                         std::shared_ptr<const EqSettings> eq, std::shared_ptr<SignalTap> tap);

  PlayerSource(PlayerSource&&) noexcept = default;
  PlayerSource& operator=(PlayerSource&&) noexcept = default;

  // The next output sample; none at the song's end.
  std::optional<float> next() {
    if (frame_pos_ == channels_ && !load_frame()) return std::nullopt;
    const float x = frame_[frame_pos_];
    if (tap_->wanted()) {
      tap_sum_ += x;
      if (frame_pos_ == 0) tap_first_ = x;
      if (frame_pos_ == 1) tap_second_ = x;
    } else {
      tap_complete_ = false;
    }
    if (++frame_pos_ == channels_) {
      if (tap_complete_) {
        tap_->push(tap_sum_ / static_cast<float>(channels_), tap_first_, channels_ == 1 ? tap_first_ : tap_second_);
      }
      tap_sum_ = 0.0f;
      tap_complete_ = true;
    }
    return x;
  }

  std::uint32_t channels() const { return channels_; }
  // The stream's rate, which the tap learns each time it is asked.
  std::uint32_t sample_rate() const {
    tap_->set_sample_rate(rate_);
    return rate_;
  }
  std::optional<std::uint64_t> total_frames() const { return decoder_.duration_frames(); }
  // Samples in hand: the rest of the frame and of the decoded block.
  std::size_t current_span_len() const { return (channels_ - frame_pos_) + (block_.size() - pos_); }

  // Moves to `seconds` into the song. Whether or not the decoder could,
  // every stage starts afresh: no ringing from the old place, and the song
  // counts as at least 4 s in for the loudness gain.
  base::Result<void> seek(double seconds);

  const NormGain& norm() const { return norm_; }
  const EqFilter& eq() const { return eq_; }

 private:
  PlayerSource(core::analysis::AudioDecoder decoder, std::string path, core::analysis::AudioFormat format,
               NormGain norm, std::shared_ptr<const EqSettings> eq, std::shared_ptr<SignalTap> tap);

  bool fill();
  void reset_stages(bool mid_frame);

  // Takes the next frame and runs it through the gain and the equaliser;
  // the tap is fed as its samples are handed out.
  bool load_frame() {
    if (pos_ == block_.size() && !fill()) return false;
    const float* in = block_.data() + pos_;
    pos_ += channels_;
    if (norm_.frames % 512 == 0) {
      norm_.channels = channels_;
      norm_.refresh();
    }
    ++norm_.frames;
    for (std::uint32_t c = 0; c < channels_; ++c) frame_[c] = norm_.apply(in[c]);
    eq_.prepare(rate_, channels_);
    if (eq_.active()) eq_.process_frame(frame_.data());
    frame_pos_ = 0;
    return true;
  }

  core::analysis::AudioDecoder decoder_;
  std::string path_;
  std::uint32_t rate_;
  std::uint32_t channels_;
  std::span<const float> block_;
  std::size_t pos_ = 0;
  bool ended_ = false;

  // The frame being handed out; made with the source, so nothing is
  // allocated while it plays.
  std::vector<float> frame_;
  std::uint32_t frame_pos_;

  NormGain norm_;
  EqFilter eq_;
  std::shared_ptr<SignalTap> tap_;
  float tap_sum_ = 0.0f, tap_first_ = 0.0f, tap_second_ = 0.0f;
  bool tap_complete_ = true;
};

}  // namespace tolvar::engine::playback
