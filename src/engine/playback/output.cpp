#include "engine/playback/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "engine/playback/player_source.h"
#include "platform/alsa/alsa_host.h"

namespace tolvar::engine::playback {

namespace alsa = platform::alsa;

std::string debug_text(const OutputChoice& choice) {
  if (const auto* device = choice.device()) return fmt::format("Device {{ id: {:?}, name: {:?} }}", device->id, device->name);
  return "Default";
}

OutputChoice output_choice_from_pref(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return {};
  OutputChoice::Device device{id->get<std::string>(), id->get<std::string>()};
  if (const auto name = value.find("name"); name != value.end() && name->is_string()) device.name = name->get<std::string>();
  return {std::move(device)};
}

std::optional<nlohmann::json> output_choice_pref(const OutputChoice& choice) {
  if (const auto* device = choice.device()) return nlohmann::json{{"id", device->id}, {"name", device->name}};
  return std::nullopt;
}

std::string debug_text(const OutputLabel& label) {
  switch (label.kind) {
    case OutputLabel::Kind::Default:
      return "Default";
    case OutputLabel::Kind::Device:
      return fmt::format("Device({:?})", label.text);
    case OutputLabel::Kind::FellBack:
      return fmt::format("FellBack({:?})", label.text);
  }
  return "Default";
}

alsa::AudioHost& audio_host() {
  // Never destroyed: the device list may be read while the process exits.
  static alsa::AudioHost* const host = alsa::make_alsa_host().release();
  return *host;
}

OutputDeviceList output_devices(alsa::AudioHost& host) {
  OutputDeviceList list;
  if (auto devices = host.output_devices()) {
    list.devices = std::move(*devices);
    std::erase_if(list.devices, [](const auto& device) { return device.id.empty(); });
    for (auto& device : list.devices) {
      if (device.name.empty()) device.name = device.id;
    }
  }
  if (auto fallback = host.default_output_device()) list.default_name = fallback->name.empty() ? fallback->id : fallback->name;
  return list;
}

OutputDeviceList output_devices() { return output_devices(audio_host()); }

std::optional<alsa::OutputDevice> find_output_device(alsa::AudioHost& host, const std::string& id) {
  for (auto& device : output_devices(host).devices) {
    if (device.id == id) return device;
  }
  return std::nullopt;
}

OutputLabel label_for_choice(const OutputChoice& choice, const OutputDeviceList& list) {
  const auto* device = choice.device();
  if (device == nullptr) return {};
  const bool listed = std::any_of(list.devices.begin(), list.devices.end(), [&](const auto& d) { return d.id == device->id; });
  if (listed) return {OutputLabel::Kind::Device, device->id};
  return {OutputLabel::Kind::FellBack, device->name};
}

std::vector<ChooserRow> chooser_rows(const OutputDeviceList& list, const std::optional<OutputLabel>& current,
                                     const std::optional<std::string>& default_name) {
  const bool on_device = current && current->kind == OutputLabel::Kind::Device;
  std::vector<ChooserRow> rows;
  rows.push_back({"", "System default", default_name.value_or(""), !on_device});
  std::set<std::string> seen;
  for (const auto& device : list.devices) {
    if (device.id.empty() || !seen.insert(device.id).second) continue;
    rows.push_back({device.id, device.name, "", on_device && current->text == device.id});
  }
  return rows;
}

std::optional<std::string> fallback_note(const OutputLabel& label) {
  if (label.kind != OutputLabel::Kind::FellBack) return std::nullopt;
  return fmt::format("{} isn't connected. Playing on System default.", label.text);
}

namespace {

alsa::ErrorCallback loss_reporter(const OutputNotify& notify) {
  return [lost = notify.lost, generation = notify.generation](alsa::StreamError error) {
    if (error == alsa::StreamError::DeviceLost && lost) lost(generation);
  };
}

base::Result<std::unique_ptr<alsa::OutputStream>> open_system_default(alsa::AudioHost& host, const OutputNotify& notify) {
  if (auto fallback = host.default_output_device()) {
    auto stream = host.open_stream(fallback->id, loss_reporter(notify));
    if (stream) return stream;
  }
  // The host's own last resort reports no loss: such a stream plays until the
  // next switch.
  auto stream = host.open_fallback_stream();
  if (stream) return stream;
  return std::unexpected(stream.error());
}

}  // namespace

base::Result<OpenedOutput> open_output(alsa::AudioHost& host, const OutputChoice& choice, const OutputNotify& notify) {
  OutputLabel label;
  if (const auto* device = choice.device()) {
    label = {OutputLabel::Kind::FellBack, device->name};
    const auto list = output_devices(host);
    const bool listed =
        std::any_of(list.devices.begin(), list.devices.end(), [&](const auto& d) { return d.id == device->id; });
    if (listed) {
      base::Result<std::unique_ptr<alsa::OutputStream>> stream = base::fail("device gone");
      if (auto found = find_output_device(host, device->id)) stream = host.open_stream(found->id, loss_reporter(notify));
      if (stream) return OpenedOutput{std::move(*stream), {OutputLabel::Kind::Device, device->id}};
      base::log_line(fmt::format("output: {} won't open ({}); using System default", device->name, stream.error().text()));
    }
  }
  auto stream = TRY(open_system_default(host, notify));
  return OpenedOutput{std::move(stream), std::move(label)};
}

base::Result<AudioDevice> open_audio_device(alsa::AudioHost& host, const OutputChoice& choice,
                                            const OutputNotify& notify) {
  auto opened = open_output(host, choice, notify);
  if (!opened) return base::fail(fmt::format("audio device: {}", opened.error().text()));
  auto sink = opened->stream->sink();
  sink->set_volume(1.0f);
  sink->play();
  return AudioDevice{std::move(opened->stream), std::move(sink), std::move(opened->label)};
}

base::Result<core::analysis::AudioDecoder> open_decoder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(std::strerror(errno));
  ::close(fd);
  auto decoder = core::analysis::AudioDecoder::open(path);
  if (!decoder) return base::fail(decoder.error().chain());
  return decoder;
}

base::Result<PlayerSource> open_song(const CarriedSong& song) {
  auto decoder = TRY(open_decoder(song.path));
  return PlayerSource::make(std::move(decoder), song.path, song.normaliser, song.eq, song.tap);
}

namespace {

class SongSource final : public alsa::AudioSource {
 public:
  explicit SongSource(PlayerSource source) : source_(std::move(source)), rate_(source_.sample_rate()) {}
  std::uint32_t channels() const override { return source_.channels(); }
  std::uint32_t rate() const override { return rate_; }
  std::size_t read(std::span<float> out) override {
    const std::size_t channels = source_.channels();
    const std::size_t want = out.size() / channels * channels;
    std::size_t i = 0;
    for (; i < want; ++i) {
      const auto x = source_.next();
      if (!x) break;
      out[i] = *x;
    }
    return i / channels;
  }
  base::Result<void> seek(double seconds) override { return source_.seek(seconds); }

 private:
  PlayerSource source_;
  std::uint32_t rate_;
};

}  // namespace

std::unique_ptr<alsa::AudioSource> output_source(PlayerSource source) {
  return std::make_unique<SongSource>(std::move(source));
}

base::Result<OutputLabel> switch_output(const SwitchRequest& request, AudioDevice& current) {
  const auto* chosen = request.choice.device();
  const OutputChoice target = (request.device_lost || chosen == nullptr) ? OutputChoice{} : request.choice;
  auto opened = open_audio_device(request.host, target, request.notify);
  if (!opened) {
    base::log_line(fmt::format("output: {}", opened.error().text()));
    return std::unexpected(opened.error());
  }
  if (request.device_lost && chosen != nullptr) opened->label = {OutputLabel::Kind::FellBack, chosen->name};
  opened->sink->set_volume(0.0f);
  if (request.song && current.sink && !current.sink->empty()) {
    const auto position = current.sink->position();
    const bool paused = current.sink->is_paused();
    auto source = open_song(*request.song);
    if (!source) {
      base::log_line(fmt::format("output: reopen {} failed ({})", request.song->path, source.error().text()));
    } else {
      opened->sink->append(output_source(std::move(*source)));
      opened->sink->play();
      if (auto sought = opened->sink->try_seek(position); !sought) {
        base::log_line(fmt::format("output: seek after switch failed ({})", sought.error().text()));
      }
      if (paused) opened->sink->pause();
    }
  }
  opened->sink->set_volume(request.volume);
  if (current.sink) current.sink->stop();
  const OutputLabel label = opened->label;
  current = std::move(*opened);
  base::log_line(fmt::format("output: {} -> {}", request.device_lost ? "device lost" : "picked", debug_text(label)));
  return label;
}

}  // namespace tolvar::engine::playback
