#include "core/analysis/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <limits>
#include <new>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tolvar::core::analysis {

using base::Error;
using base::Result;

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// The containers a music file may be. A file is probed by its content, so
// without this list a text file named `x.mp3` could be a concat script,
// playlist, session description or image sequence that makes the demuxer read
// other files and describe them as this one.
constexpr char kAudioContainers[] = "mp3,flac,ogg,mov,wav,w64,aiff,matroska,caf,aac";

// Most samples a song may decode to (4 GiB as floats). A tiny file can
// declare hours of silence; past this it is refused rather than exhausting
// memory.
constexpr std::size_t kMaxDecodedSamples = std::size_t{1} << 30;

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) return fmt::format("error {}", code);
  return buf;
}

Error av_error(int code) { return Error(av_error_text(code)); }

// Damaged or malformed packet data: the packet is left out and decoding goes
// on. PATCHWELCOME is what several decoders answer when flipped bits look
// like a feature they lack.
bool is_damaged_packet(int code) { return code == AVERROR_INVALIDDATA || code == AVERROR_PATCHWELCOME; }

void quiet_library_log() {
  // A damaged file makes the decoders chatter on standard error for every
  // packet; our own errors say what matters.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int read_fd(void* opaque, std::uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(fd, buf, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// A song is one file: demuxers that would open further files or addresses
// named inside it (playlists, references) are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Calls `use(to_float, tag)` with the conversion of one sample of `fmt` to
// a float and a value of its type; false for a format we don't read.
template <class Use>
bool with_sample_reader(AVSampleFormat fmt, Use&& use) {
  switch (fmt) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      use([](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }, std::uint8_t{});
      return true;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      use([](std::int16_t v) { return static_cast<float>(v) / 32768.0f; }, std::int16_t{});
      return true;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      use([](std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); }, std::int32_t{});
      return true;
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      use([](std::int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); },
          std::int64_t{});
      return true;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      use([](float v) { return v; }, float{});
      return true;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      use([](double v) { return static_cast<float>(v); }, double{});
      return true;
    default:
      return false;
  }
}

// Appends one frame's samples to `out` as interleaved floats.
void append_interleaved(const AVFrame& frame, int channels, std::vector<float>& out) {
  const auto fmt = static_cast<AVSampleFormat>(frame.format);
  const int n = frame.nb_samples;
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const std::size_t base = out.size();
  out.resize(base + static_cast<std::size_t>(n) * static_cast<std::size_t>(channels));
  float* dst = out.data() + base;

  auto convert = [&](auto to_float, auto tag) {
    using T = decltype(tag);
    for (int c = 0; c < channels; ++c) {
      const T* src = planar ? reinterpret_cast<const T*>(frame.extended_data[c])
                            : reinterpret_cast<const T*>(frame.extended_data[0]) + c;
      const int stride = planar ? 1 : channels;
      for (int i = 0; i < n; ++i) dst[static_cast<std::size_t>(i) * channels + c] = to_float(src[i * stride]);
    }
  };
  if (!with_sample_reader(fmt, convert)) std::fill(dst, dst + static_cast<std::size_t>(n) * channels, 0.0f);
}

// Appends one frame's samples to `out` folded to one channel: each frame's
// channels converted to float, summed in channel order and scaled by
// 1 / channels, straight from the decoder's own layout.
void append_mono(const AVFrame& frame, int channels, std::vector<float>& out) {
  const auto fmt = static_cast<AVSampleFormat>(frame.format);
  const auto n = static_cast<std::size_t>(frame.nb_samples);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const auto ch = static_cast<std::size_t>(channels);
  const float inv = 1.0f / static_cast<float>(channels);
  const std::size_t base = out.size();
  out.resize(base + n);
  float* dst = out.data() + base;

  auto fold = [&](auto to_float, auto tag) {
    using T = decltype(tag);
    if (ch == 1) {
      const T* src = reinterpret_cast<const T*>(frame.extended_data[0]);
      for (std::size_t i = 0; i < n; ++i) dst[i] = (0.0f + to_float(src[i])) * inv;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      if (planar) {
        for (std::size_t c = 0; c < ch; ++c) sum += to_float(reinterpret_cast<const T*>(frame.extended_data[c])[i]);
      } else {
        const T* src = reinterpret_cast<const T*>(frame.extended_data[0]) + i * ch;
        for (std::size_t c = 0; c < ch; ++c) sum += to_float(src[c]);
      }
      dst[i] = sum * inv;
    }
  };
  if (!with_sample_reader(fmt, fold)) std::fill(dst, dst + n, 0.0f);
}

int frame_channels(const AVFrame& frame) { return std::max(frame.ch_layout.nb_channels, 1); }

}  // namespace

struct AudioDecoder::Impl {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool input_done = false;   // every packet has been read and the decoder flushed
  bool decoder_done = false;  // the decoder has handed out its last frame
  std::vector<float> buffer;
  AudioFormat opened;
  // After a seek: the frame the next block must start at, until a decoded
  // frame reaches it.
  std::optional<std::uint64_t> seek_target;

  std::size_t frames_to_drop();

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }

  // Sends the next packet of our track to the decoder; once the input has
  // ended, puts the decoder into draining mode instead.
  Result<void> feed() {
    for (;;) {
      const int rc = av_read_frame(format, packet);
      if (rc < 0) {
        // The end of the stream, or a read that ran into the end of the file
        // (a file cut short): decode what came before it.
        if (rc != AVERROR_EOF && !(format->pb != nullptr && avio_feof(format->pb))) {
          return std::unexpected(av_error(rc));
        }
        input_done = true;
        const int flush = avcodec_send_packet(codec, nullptr);
        if (flush < 0 && flush != AVERROR_EOF) return std::unexpected(av_error(flush));
        return {};
      }
      if (packet->stream_index != stream) {
        av_packet_unref(packet);
        continue;
      }
      const int sent = avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      if (sent < 0) {
        if (is_damaged_packet(sent)) continue;
        return std::unexpected(av_error(sent));
      }
      return {};
    }
  }

  // Leaves the next decoded frame with samples in `frame`; false once the
  // stream has ended.
  Result<bool> receive() {
    while (!decoder_done) {
      const int rc = avcodec_receive_frame(codec, frame);
      // A damaged frame is dropped like a damaged packet; moving on to the next
      // packet keeps a decoder that repeats its complaint from stalling us.
      if (rc == AVERROR(EAGAIN) || is_damaged_packet(rc)) {
        if (input_done) {
          decoder_done = true;
          break;
        }
        TRY(feed());
        continue;
      }
      if (rc == AVERROR_EOF) {
        decoder_done = true;
        break;
      }
      if (rc < 0) return std::unexpected(av_error(rc));
      if (frame->nb_samples <= 0) {
        av_frame_unref(frame);
        continue;
      }
      return true;
    }
    return false;
  }

  // Frames the container expects the chosen track to hold, or 0 when it
  // does not say.
  std::uint64_t expected_frames() const {
    const AVStream* s = format->streams[stream];
    const int rate = s->codecpar->sample_rate;
    if (rate <= 0) return 0;
    double seconds = 0.0;
    if (s->duration > 0 && s->time_base.den > 0 && s->time_base.num > 0) {
      seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
    } else if (format->duration > 0) {
      seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    const double frames = seconds * rate;
    if (!(frames > 0.0) || frames > static_cast<double>(kMaxDecodedSamples)) return 0;
    return static_cast<std::uint64_t>(frames);
  }
};

// probe_audio's way to the decoded frames themselves.
struct DecoderAccess {
  static AudioDecoder::Impl& impl(AudioDecoder& d) { return *d.impl_; }
};

AudioDecoder::AudioDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

Result<AudioDecoder> AudioDecoder::open(const std::filesystem::path& path) {
  quiet_library_log();
  auto impl = std::make_unique<Impl>();
  const std::string name = path.string();

  impl->fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl->fd < 0) {
    return std::unexpected(base::from_error_code(std::error_code(errno, std::generic_category()))
                               .context(fmt::format("open {}", name)));
  }

  auto* buf = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buf == nullptr) return base::fail("out of memory");
  impl->io = avio_alloc_context(buf, kIoBufferSize, 0, &impl->fd, read_fd, nullptr, seek_fd);
  if (impl->io == nullptr) {
    av_free(buf);
    return base::fail("out of memory");
  }

  impl->format = avformat_alloc_context();
  if (impl->format == nullptr) return base::fail("out of memory");
  impl->format->pb = impl->io;
  impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  impl->format->io_open = refuse_nested_open;
  impl->format->format_whitelist = av_strdup(kAudioContainers);
  if (impl->format->format_whitelist == nullptr) return base::fail("out of memory");

  // The path goes along only as the prober's hint: its extension.
  if (const int rc = avformat_open_input(&impl->format, name.c_str(), nullptr, nullptr); rc < 0) {
    return std::unexpected(av_error(rc).context(fmt::format("probe {}", name)));
  }
  // Fills in codec parameters that some containers only learn from the first
  // packets; a failure here still leaves what the header said.
  (void)avformat_find_stream_info(impl->format, nullptr);

  const int stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return base::fail("no audio track");
  const AVCodecParameters* params = impl->format->streams[stream]->codecpar;
  if (params->codec_type != AVMEDIA_TYPE_AUDIO || params->codec_id == AV_CODEC_ID_NONE) {
    return base::fail("no audio codec params");
  }
  impl->stream = stream;

  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (codec == nullptr) return base::fail(fmt::format("no decoder for {}", avcodec_get_name(params->codec_id)));
  impl->codec = avcodec_alloc_context3(codec);
  if (impl->codec == nullptr) return base::fail("out of memory");
  if (const int rc = avcodec_parameters_to_context(impl->codec, params); rc < 0) {
    return std::unexpected(av_error(rc));
  }
  if (const int rc = avcodec_open2(impl->codec, codec, nullptr); rc < 0) return std::unexpected(av_error(rc));

  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (impl->packet == nullptr || impl->frame == nullptr) return base::fail("out of memory");
  impl->opened.rate = impl->codec->sample_rate > 0 ? static_cast<std::uint32_t>(impl->codec->sample_rate) : 0;
  impl->opened.channels =
      impl->codec->ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(impl->codec->ch_layout.nb_channels) : 0;
  return AudioDecoder(std::move(impl));
}

Result<std::optional<AudioBlock>> AudioDecoder::next() {
  Impl& d = *impl_;
  for (;;) {
    if (!TRY(d.receive())) return std::optional<AudioBlock>{};
    const int channels = frame_channels(*d.frame);
    const std::size_t skip = d.frames_to_drop();
    if (skip >= static_cast<std::size_t>(d.frame->nb_samples)) {
      av_frame_unref(d.frame);
      continue;
    }
    d.buffer.clear();
    append_interleaved(*d.frame, channels, d.buffer);
    AudioBlock block;
    block.samples = std::span<const float>(d.buffer).subspan(skip * static_cast<std::size_t>(channels));
    block.rate = d.frame->sample_rate > 0 ? static_cast<std::uint32_t>(d.frame->sample_rate) : 0;
    block.channels = static_cast<std::uint32_t>(channels);
    block.frames = static_cast<std::size_t>(d.frame->nb_samples) - skip;
    av_frame_unref(d.frame);
    return block;
  }
}

AudioFormat AudioDecoder::format() const { return impl_->opened; }

std::optional<std::uint64_t> AudioDecoder::duration_frames() const {
  const Impl& d = *impl_;
  if (d.opened.rate == 0) return std::nullopt;
  const AVStream* st = d.format->streams[d.stream];
  const AVRational per_frame{1, static_cast<int>(d.opened.rate)};
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    return static_cast<std::uint64_t>(av_rescale_q(st->duration, st->time_base, per_frame));
  }
  if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0) {
    return static_cast<std::uint64_t>(av_rescale(d.format->duration, d.opened.rate, AV_TIME_BASE));
  }
  return std::nullopt;
}

Result<void> AudioDecoder::seek(std::uint64_t frame) {
  Impl& d = *impl_;
  if (d.opened.rate == 0) return base::fail("seek: the stream has no sample rate");
  const AVStream* st = d.format->streams[d.stream];
  const AVRational per_frame{1, static_cast<int>(d.opened.rate)};
  const std::int64_t target = static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX / 2));
  const std::int64_t ts = av_rescale_q(target, per_frame, st->time_base);
  // Never past the target: what lies between the seek point and the target
  // is decoded and dropped, so the position comes out exact.
  if (const int rc = avformat_seek_file(d.format, d.stream, INT64_MIN, ts, ts, 0); rc < 0) {
    return std::unexpected(av_error(rc).context("seek"));
  }
  avcodec_flush_buffers(d.codec);
  d.input_done = false;
  d.decoder_done = false;
  d.seek_target = static_cast<std::uint64_t>(target);
  return {};
}

std::size_t AudioDecoder::Impl::frames_to_drop() {
  if (!seek_target) return 0;
  const std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE || opened.rate == 0) {
    // Without a time stamp the frame's place is unknown: play from here.
    seek_target.reset();
    return 0;
  }
  const AVRational per_frame{1, static_cast<int>(opened.rate)};
  const std::int64_t start = av_rescale_q(pts, format->streams[stream]->time_base, per_frame);
  const auto target = static_cast<std::int64_t>(*seek_target);
  const std::int64_t end = start + frame->nb_samples;
  if (end <= target) return static_cast<std::size_t>(frame->nb_samples);  // wholly before: dropped
  seek_target.reset();
  return start < target ? static_cast<std::size_t>(target - start) : 0;
}

Result<void> check_sample_rate(std::uint32_t rate) {
  if (rate < kMinSampleRate) {
    return base::fail(fmt::format("sample rate of {} Hz is below the {} Hz that can be analysed", rate, kMinSampleRate));
  }
  if (rate > kMaxSampleRate) {
    return base::fail(fmt::format("sample rate of {} Hz is above the {} Hz that can be analysed", rate, kMaxSampleRate));
  }
  return {};
}

namespace {

// Frames in `seconds` at `rate`, saturating at the decoding cap.
std::size_t frames_in(double seconds, std::uint32_t rate) {
  const double frames = seconds * static_cast<double>(rate);
  if (!(frames > 0.0)) return 0;
  return frames >= static_cast<double>(kMaxDecodedSamples) ? kMaxDecodedSamples + 1 : static_cast<std::size_t>(frames);
}

// Decodes at most `seconds` of the file (all of it for infinity) and folds it
// to one channel.
Result<DecodedAudio> decode_mono(const std::filesystem::path& path, double seconds) {
  auto decoder = TRY(AudioDecoder::open(path));
  auto& d = DecoderAccess::impl(decoder);
  DecodedAudio out;
  // One allocation of the right size instead of a buffer that doubles its
  // way there (and briefly holds twice the song while it does). A container's
  // duration can be an estimate, so an eighth more is asked for: pages never
  // written cost no memory.
  std::size_t expected = d.expected_frames();
  if (const int rate = d.format->streams[d.stream]->codecpar->sample_rate; rate > 0 && expected > 0) {
    // The last frame of a head decode may run past the head (a frame holds at
    // most 65535 samples in the formats we read).
    const std::size_t head = frames_in(seconds, static_cast<std::uint32_t>(rate));
    expected = std::min(expected + expected / 8 + 4096, head + (head <= kMaxDecodedSamples ? 65536 : 0));
    try {
      out.samples.reserve(expected);
    } catch (const std::bad_alloc&) {
      // Grows as it goes instead.
    }
  }
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  while (out.samples.size() < limit && TRY(d.receive())) {
    const int rate = d.frame->sample_rate;
    // A rate that low is no music file, and planning its windows at the
    // model rate would multiply its length beyond any use; one that high
    // would make the resamplers' filters enormous.
    TRY(check_sample_rate(rate > 0 ? static_cast<std::uint32_t>(rate) : 0));
    out.rate = static_cast<std::uint32_t>(rate);
    limit = frames_in(seconds, out.rate);
    append_mono(*d.frame, frame_channels(*d.frame), out.samples);
    av_frame_unref(d.frame);
    if (out.samples.size() > kMaxDecodedSamples) {
      return base::fail(fmt::format("more than {} samples decoded: too long to analyse", kMaxDecodedSamples));
    }
  }
  if (out.samples.size() > limit) out.samples.resize(limit);
  if (out.rate == 0 || out.samples.empty()) return base::fail("no samples decoded");
  return out;
}

}  // namespace

Result<DecodedAudio> probe_audio(const std::filesystem::path& path) {
  return decode_mono(path, std::numeric_limits<double>::infinity());
}

Result<DecodedAudio> probe_audio_head(const std::filesystem::path& path, double seconds) {
  return decode_mono(path, seconds);
}

Result<AudioProbe> audio_probe(const std::filesystem::path& path) {
  auto decoder = TRY(AudioDecoder::open(path));
  auto& d = DecoderAccess::impl(decoder);
  const AVStream* s = d.format->streams[d.stream];
  const AVCodecParameters* params = s->codecpar;
  AudioProbe probe;
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  probe.codec = ext;
  const std::int64_t bits = params->bit_rate > 0 ? params->bit_rate : d.format->bit_rate;
  if (bits > 0) probe.bitrate_kbps = static_cast<std::uint32_t>(bits / 1000);
  if (params->sample_rate > 0) probe.sample_rate = static_cast<std::uint32_t>(params->sample_rate);
  const int depth = params->bits_per_raw_sample > 0 ? params->bits_per_raw_sample : 0;
  if (depth > 0) probe.bit_depth = static_cast<std::uint32_t>(depth);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) probe.size = size;
  if (s->duration > 0 && s->time_base.den > 0 && s->time_base.num > 0) {
    probe.duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
  } else if (d.format->duration > 0) {
    probe.duration = static_cast<double>(d.format->duration) / AV_TIME_BASE;
  }
  return probe;
}

}  // namespace tolvar::core::analysis
