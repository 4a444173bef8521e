#pragma once
// The samples of one playing song, as the output pulls them: decoded, then
// through the loudness gain, the equaliser and the signal tap's feed. It runs
// on the output's thread one sample at a time, so per sample it allocates
// nothing, takes no lock and makes no system call; shared settings are read
// through atomics at frame starts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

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
    if (pos_ == block_.size() && !fill()) return std::nullopt;
    return process(block_[pos_++]);
  }

  std::uint32_t channels() const { return channels_; }
  // The stream's rate, which the tap learns each time it is asked.
  std::uint32_t sample_rate() const {
    tap_->set_sample_rate(rate_);
    return rate_;
  }
  std::optional<std::uint64_t> total_frames() const { return decoder_.duration_frames(); }
  // Samples left of the decoded block in hand.
  std::size_t current_span_len() const { return block_.size() - pos_; }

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
  void reset_stages();

  float process(float x) {
    if (norm_channel_ == 0) {
      if (norm_.frames % 512 == 0) {
        norm_.channels = channels_;
        norm_.refresh();
      }
      ++norm_.frames;
    }
    if (++norm_channel_ == channels_) norm_channel_ = 0;

    x = norm_.apply(x);

    if (eq_.channel_index == 0) eq_.prepare(rate_, channels_);
    const std::uint32_t ch = eq_.channel_index;
    if (++eq_.channel_index >= eq_.channels()) eq_.channel_index = 0;
    if (eq_.active()) x = eq_.process(x, ch);

    if (tap_->wanted()) {
      tap_sum_ += x;
      if (tap_count_ == 0) tap_first_ = x;
      if (tap_count_ == 1) tap_second_ = x;
    } else {
      tap_complete_ = false;
    }
    if (++tap_count_ == channels_) {
      if (tap_complete_) {
        tap_->push(tap_sum_ / static_cast<float>(channels_), tap_first_, channels_ == 1 ? tap_first_ : tap_second_);
      }
      tap_sum_ = 0.0f;
      tap_count_ = 0;
      tap_complete_ = true;
    }
    return x;
  }

  core::analysis::AudioDecoder decoder_;
  std::string path_;
  std::uint32_t rate_;
  std::uint32_t channels_;
  std::span<const float> block_;
  std::size_t pos_ = 0;
  bool ended_ = false;

  NormGain norm_;
  std::uint32_t norm_channel_ = 0;
  EqFilter eq_;
  std::shared_ptr<SignalTap> tap_;
  float tap_sum_ = 0.0f, tap_first_ = 0.0f, tap_second_ = 0.0f;
  std::uint32_t tap_count_ = 0;
  bool tap_complete_ = true;
};

}  // namespace tolvar::engine::playback
