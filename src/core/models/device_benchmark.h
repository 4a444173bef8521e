#pragma once
// The device benchmark: how long this machine needs for one 5-second window
// of the audio model, measured once per machine, program version and
// benchmark version and kept in `listen-device.txt`. It decides how much of
// each song the audio model hears.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "core/models/runtime.h"

namespace tolvar::core::models {

enum class Device { Cpu, Gpu };

struct DeviceTiming {
  std::string name;
  std::optional<double> seconds;
  friend bool operator==(const DeviceTiming&, const DeviceTiming&) = default;
};

struct DeviceBenchmark {
  std::optional<double> cpu_s;  // median of five timed windows
  std::optional<double> gpu_s;  // never measured here; kept from the file
  std::optional<std::int32_t> adapter;
  std::string adapter_name;
  std::vector<DeviceTiming> timings;
  std::string key;
  std::uint64_t measured_at = 0;
  Device device = Device::Cpu;
  friend bool operator==(const DeviceBenchmark&, const DeviceBenchmark&) = default;
};

struct DeviceShare {
  bool slow = false;
  std::uint8_t share = 25;  // percent of each song
  friend bool operator==(const DeviceShare&, const DeviceShare&) = default;
};

// Bumping it measures every machine again.
inline constexpr int kBenchmarkVersion = 2;

// Hands over where the benchmark lives and the running version; until then
// no benchmark is loaded or measured. Later calls replace earlier ones.
void set_device_file(const std::filesystem::path& path, std::string version);

// The benchmark held in memory, or none before one was measured or loaded.
std::optional<DeviceBenchmark> device_benchmark_cached();

// The benchmark of this machine: held, else loaded from the device file when
// its key matches, else measured and written. Never fails: a failed
// measurement gives a benchmark without seconds. TOLVAR_CPU (any value) picks
// the processor's timing whatever the file says.
DeviceBenchmark device_benchmark(const EnvHandle& env, const std::filesystem::path& model_path,
                                 const base::Env& vars = base::process_env());

DeviceShare device_share(const DeviceBenchmark& benchmark);

// The audio model's session for listening: makes sure a benchmark exists
// first, then builds the session with the program's worker threads.
base::Result<AudioSession> embed_session(const EnvHandle& env, const std::filesystem::path& model_path,
                                         const base::Env& vars = base::process_env());

// " | {threads} threads | build {version} | pick v2": no accelerator adapters
// are listed, so the machine part before the first bar is empty.
std::string benchmark_key(unsigned hardware_threads, std::string_view version);

// The median of five timings.
double median_of_five(std::array<double, 5> seconds);

// The device file's text, and a benchmark read from it when the file is
// complete and its key is `key`.
std::string device_file_text(const DeviceBenchmark& benchmark);
std::optional<DeviceBenchmark> parse_device_file(std::string_view text, std::string_view key);

namespace detail {
// Tests only: forget the benchmark in memory and the handed-over device file.
void reset_device_benchmark_for_test();
}  // namespace detail

}  // namespace tolvar::core::models
