#pragma once
// Where the music goes: the user's choice of output device, kept on this
// computer, the label of what is actually in use, the device list and the
// chooser's rows, and the opening and switching of outputs for the playback
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "core/analysis/decode.h"
#include "platform/alsa/audio_host.h"

namespace tolvar::engine::playback {

class Normaliser;
class EqSettings;
class SignalTap;
class PlayerSource;

// What the user chose.
struct OutputChoice {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Device {
    std::string id;
    std::string name;
    friend bool operator==(const Device&, const Device&) = default;
  };
  std::variant<Default, Device> value;

  const Device* device() const { return std::get_if<Device>(&value); }
  friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
};

// `Default` or `Device { id: "…", name: "…" }`.
std::string debug_text(const OutputChoice& choice);
// view.json's "output_device": an object with a non-empty text "id" is a
// device (its "name" when a text, else the id); anything else is Default.
OutputChoice output_choice_from_pref(const nlohmann::json& value);
// The value to store; none (the key removed) for Default.
std::optional<nlohmann::json> output_choice_pref(const OutputChoice& choice);

// What the audio is actually going to.
struct OutputLabel {
  enum class Kind { Default, Device, FellBack };
  Kind kind = Kind::Default;
  std::string text;  // the device's id, or the chosen name when fallen back
  friend bool operator==(const OutputLabel&, const OutputLabel&) = default;
};
// `Default`, `Device("…")` or `FellBack("…")`.
std::string debug_text(const OutputLabel& label);

struct OutputDeviceList {
  std::vector<platform::alsa::OutputDevice> devices;
  std::optional<std::string> default_name;
};

// The program's sound system.
platform::alsa::AudioHost& audio_host();

// Empty when the host can't list its devices.
OutputDeviceList output_devices(platform::alsa::AudioHost& host);
OutputDeviceList output_devices();
std::optional<platform::alsa::OutputDevice> find_output_device(platform::alsa::AudioHost& host, const std::string& id);

OutputLabel label_for_choice(const OutputChoice& choice, const OutputDeviceList& list);

struct ChooserRow {
  std::string id;
  std::string name;
  std::string detail;
  bool selected = false;
  friend bool operator==(const ChooserRow&, const ChooserRow&) = default;
};
std::vector<ChooserRow> chooser_rows(const OutputDeviceList& list, const std::optional<OutputLabel>& current,
                                     const std::optional<std::string>& default_name);

// "{} isn't connected. Playing on System default." for a fallen-back label.
std::optional<std::string> fallback_note(const OutputLabel& label);

// How a stream reports its device's loss: `lost` with the generation it was
// opened under.
struct OutputNotify {
  std::function<void(std::uint64_t)> lost;
  std::uint64_t generation = 0;
};

struct OpenedOutput {
  std::unique_ptr<platform::alsa::OutputStream> stream;
  OutputLabel label;
};
base::Result<OpenedOutput> open_output(platform::alsa::AudioHost& host, const OutputChoice& choice,
                                       const OutputNotify& notify);

struct AudioDevice {
  std::unique_ptr<platform::alsa::OutputStream> stream;
  std::shared_ptr<platform::alsa::Sink> sink;
  OutputLabel label;
};
// The output and its sink (volume 1, playing, empty); "audio device: {}".
base::Result<AudioDevice> open_audio_device(platform::alsa::AudioHost& host, const OutputChoice& choice,
                                            const OutputNotify& notify);

// Opens a song for playing: the file system's message when the file can't be
// read, else the decoder's.
base::Result<core::analysis::AudioDecoder> open_decoder(const std::string& path);

// A song's samples as the output pulls them.
std::unique_ptr<platform::alsa::AudioSource> output_source(PlayerSource source);

// The song carried over to a new output.
struct CarriedSong {
  std::string path;
  std::shared_ptr<Normaliser> normaliser;
  std::shared_ptr<const EqSettings> eq;
  std::shared_ptr<SignalTap> tap;
};

// The song's decoder wrapped in its player source (gain, equaliser, tap).
base::Result<PlayerSource> open_song(const CarriedSong& song);

struct SwitchRequest {
  platform::alsa::AudioHost& host;
  const OutputChoice& choice;
  bool device_lost = false;
  OutputNotify notify;  // with the new generation
  float volume = 1.0f;
  std::optional<CarriedSong> song;  // when a song is loaded
};

// Moves playback to a newly opened output, carrying the loaded song over at
// its position and pause state. On success `current` is replaced (the old
// sink stopped, its stream closed) and the new label answered; on failure the
// old output stays and the error's text ("audio device: {}") is answered.
base::Result<OutputLabel> switch_output(const SwitchRequest& request, AudioDevice& current);

}  // namespace tolvar::engine::playback
