#pragma once
// The output layer over ALSA. Each stream opens its PCM non-blocking and runs
// one pull thread "audio-out" that alone touches the PCM; the sink's callers
// only leave requests and wake it through an eventfd.

#include <memory>

#include "platform/alsa/audio_host.h"

namespace tolvar::platform::alsa {

// The host of the sound system's ALSA configuration. ALSA's own messages go
// to the program's log instead of standard error.
std::unique_ptr<AudioHost> make_alsa_host();

}  // namespace tolvar::platform::alsa
