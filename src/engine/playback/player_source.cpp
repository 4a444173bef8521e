#include "engine/playback/player_source.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/log.h"

namespace tolvar::engine::playback {

namespace analysis = core::analysis;

base::Result<PlayerSource> PlayerSource::make(analysis::AudioDecoder decoder, const std::filesystem::path& path,
                                              std::shared_ptr<Normaliser> normaliser,
                                              std::shared_ptr<const EqSettings> eq, std::shared_ptr<SignalTap> tap) {
  const analysis::AudioFormat format = decoder.format();
  if (format.rate == 0 || format.channels == 0) return base::fail("no audio codec params");
  NormGain norm = normalise_gain(std::move(normaliser), format, path);
  return PlayerSource(std::move(decoder), path.string(), format, std::move(norm), std::move(eq), std::move(tap));
}

base::Result<PlayerSource> PlayerSource::open(const std::filesystem::path& path, std::shared_ptr<Normaliser> normaliser,
                                              std::shared_ptr<const EqSettings> eq, std::shared_ptr<SignalTap> tap) {
  auto decoder = TRY(analysis::AudioDecoder::open(path));
  return make(std::move(decoder), path, std::move(normaliser), std::move(eq), std::move(tap));
}

PlayerSource::PlayerSource(analysis::AudioDecoder decoder, std::string path, analysis::AudioFormat format,
                           NormGain norm, std::shared_ptr<const EqSettings> eq, std::shared_ptr<SignalTap> tap)
    : decoder_(std::move(decoder)),
      path_(std::move(path)),
      rate_(format.rate),
      channels_(format.channels),
      frame_(format.channels),
      frame_pos_(format.channels),
      norm_(std::move(norm)),
      eq_(std::move(eq), format.channels),
      tap_(std::move(tap)) {
  eq_.prepare(rate_, channels_);
}

bool PlayerSource::fill() {
  while (!ended_) {
    auto block = decoder_.next();
    if (!block) {
      base::log_line(fmt::format("player: {}: {}", path_, block.error().chain()));
      ended_ = true;
      break;
    }
    if (!*block) {
      ended_ = true;
      break;
    }
    // A chained stream that changes rate or channels would play at the
    // wrong speed or with its channels crossed: the song ends here.
    if ((*block)->rate != rate_ || (*block)->channels != channels_) {
      base::log_line(fmt::format("player: {}: the stream changes from {} Hz × {} to {} Hz × {}; the song ends here",
                                 path_, rate_, channels_, (*block)->rate, (*block)->channels));
      ended_ = true;
      break;
    }
    if ((*block)->samples.empty()) continue;
    block_ = (*block)->samples;
    pos_ = 0;
    return true;
  }
  block_ = {};
  pos_ = 0;
  return false;
}

void PlayerSource::reset_stages(bool mid_frame) {
  norm_.frames = std::max<std::uint64_t>(norm_.frames, 4ull * rate_);
  eq_.clear_memory();
  tap_sum_ = 0.0f;
  // The rest of a frame already begun still plays, but only whole frames
  // reach the tap, so its channels stay in place.
  tap_complete_ = !mid_frame;
}

base::Result<void> PlayerSource::seek(double seconds) {
  const double at = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  auto done = decoder_.seek(static_cast<std::uint64_t>(std::llround(at * rate_)));
  if (done) {
    // What was decoded before the seek belongs to the old place.
    block_ = {};
    pos_ = 0;
    frame_pos_ = channels_;
    ended_ = false;
  }
  reset_stages(frame_pos_ != channels_);
  return done;
}

}  // namespace tolvar::engine::playback
