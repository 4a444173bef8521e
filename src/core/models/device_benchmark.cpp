#include "core/models/device_benchmark.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "core/analysis/resample.h"
#include "core/models/embed.h"

namespace tolvar::core::models {

namespace {

struct DeviceFile {
  std::filesystem::path path;
  std::string version;
};

std::shared_mutex& device_file_lock() {
  static std::shared_mutex m;
  return m;
}
std::optional<DeviceFile>& device_file_slot() {
  static std::optional<DeviceFile> f;
  return f;
}

std::mutex& held_lock() {
  static std::mutex m;
  return m;
}
std::optional<DeviceBenchmark>& held_slot() {
  static std::optional<DeviceBenchmark> b;
  return b;
}

void keep(const DeviceBenchmark& b) {
  std::lock_guard lock(held_lock());
  held_slot() = b;
}

std::string seconds_text(const std::optional<double>& s) {
  if (!s) return {};
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *s);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::optional<double> parse_seconds(std::string_view text) {
  double v = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

template <class Int>
std::optional<Int> parse_int(std::string_view text) {
  Int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string replace_all(std::string text, std::string_view chars) {
  for (char& c : text) {
    if (chars.find(c) != std::string_view::npos) c = ' ';
  }
  return text;
}

std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The rest of the first line that begins "name=".
std::optional<std::string_view> value_of(const std::vector<std::string_view>& lines, std::string_view name) {
  for (std::string_view line : lines) {
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=') {
      return line.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = base::read_whole_file(path);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

unsigned hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Seconds for one 5-second window: the median of five timed runs after two
// untimed ones. None when the session or any run fails.
std::optional<double> measure_cpu(const EnvHandle& env, const std::filesystem::path& model_path,
                                  const base::Env& vars) {
  auto session =
      build_audio_session(env, model_path, AudioSessionOptions{.threads = std::nullopt, .thread_manager = true}, vars);
  if (!session) return std::nullopt;
  std::vector<float> noise(analysis::kWindowLen);
  std::uint32_t x = 0x9E3779B9u;
  for (float& sample : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sample = static_cast<float>((static_cast<double>(x) * 0x1p-32 - 0.5) * 0.5);
  }
  for (int i = 0; i < 2; ++i) {
    if (!embed_window(*session, noise)) return std::nullopt;
  }
  std::array<double, 5> times{};
  for (double& t : times) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = embed_window(*session, noise).has_value();
    const auto end = std::chrono::steady_clock::now();
    if (!ok) return std::nullopt;
    t = std::chrono::duration<double>(end - start).count();
  }
  return median_of_five(times);
}

}  // namespace

void set_device_file(const std::filesystem::path& path, std::string version) {
  std::unique_lock lock(device_file_lock());
  device_file_slot() = DeviceFile{path, std::move(version)};
}

std::optional<DeviceBenchmark> device_benchmark_cached() {
  std::lock_guard lock(held_lock());
  return held_slot();
}

std::string benchmark_key(unsigned threads, std::string_view version) {
  // Accelerator adapters would be named before the bar, joined by " + ".
  const std::string machine = fmt::format("{} | {} threads", "", threads);
  return fmt::format("{} | build {} | pick v{}", machine, version, kBenchmarkVersion);
}

double median_of_five(std::array<double, 5> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[2];
}

std::string device_file_text(const DeviceBenchmark& b) {
  std::string out;
  out += fmt::format("device={}\n", b.device == Device::Gpu ? "gpu" : "cpu");
  out += fmt::format("cpu_s={}\n", seconds_text(b.cpu_s));
  out += fmt::format("gpu_s={}\n", seconds_text(b.gpu_s));
  out += fmt::format("adapter={}\n", b.adapter ? std::to_string(*b.adapter) : std::string());
  out += fmt::format("adapter_name={}\n", replace_all(b.adapter_name, "\n"));
  out += fmt::format("key={}\n", b.key);
  out += fmt::format("measured_at={}\n", b.measured_at);
  for (const DeviceTiming& t : b.timings) {
    out += fmt::format("timing={}\t{}\n", replace_all(t.name, "\t\n"), seconds_text(t.seconds));
  }
  return out;
}

std::optional<DeviceBenchmark> parse_device_file(std::string_view text, std::string_view key) {
  const auto lines = file_lines(text);
  const auto device = value_of(lines, "device");
  const auto cpu_s = value_of(lines, "cpu_s");
  const auto gpu_s = value_of(lines, "gpu_s");
  const auto stored_key = value_of(lines, "key");
  const auto measured_at_text = value_of(lines, "measured_at");
  if (!device || !cpu_s || !gpu_s || !stored_key || !measured_at_text) return std::nullopt;
  const auto measured_at = parse_int<std::int64_t>(*measured_at_text);
  if (!measured_at || *stored_key != key) return std::nullopt;

  DeviceBenchmark b;
  b.device = *device == "gpu" ? Device::Gpu : Device::Cpu;
  b.cpu_s = parse_seconds(*cpu_s);
  b.gpu_s = parse_seconds(*gpu_s);
  if (auto adapter = value_of(lines, "adapter")) b.adapter = parse_int<std::int32_t>(*adapter);
  if (auto name = value_of(lines, "adapter_name")) b.adapter_name = std::string(*name);
  for (std::string_view line : lines) {
    if (!line.starts_with("timing=")) continue;
    line.remove_prefix(7);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    b.timings.push_back(DeviceTiming{std::string(line.substr(0, tab)), parse_seconds(line.substr(tab + 1))});
  }
  b.key = std::string(*stored_key);
  b.measured_at = static_cast<std::uint64_t>(*measured_at);
  return b;
}

DeviceBenchmark device_benchmark(const EnvHandle& env, const std::filesystem::path& model_path,
                                 const base::Env& vars) {
  if (auto held = device_benchmark_cached()) return *held;
  const bool cpu_forced = vars.get("TOLVAR_CPU").has_value();

  std::optional<DeviceFile> file;
  {
    std::shared_lock lock(device_file_lock());
    file = device_file_slot();
  }
  if (!file) return DeviceBenchmark{};

  const std::string key = benchmark_key(hardware_threads(), file->version);
  std::optional<DeviceBenchmark> result;
  if (auto text = read_text(file->path)) result = parse_device_file(*text, key);
  if (!result) {
    DeviceBenchmark b;
    b.cpu_s = measure_cpu(env, model_path, vars);
    b.timings = {DeviceTiming{"CPU", b.cpu_s}};
    b.key = key;
    b.measured_at = static_cast<std::uint64_t>(std::max<std::int64_t>(base::clock().unix_seconds(), 0));
    // A file that can't be written only means measuring again next time.
    std::ofstream out(file->path, std::ios::binary | std::ios::trunc);
    out << device_file_text(b);
    result = std::move(b);
  }
  if (cpu_forced) result->device = Device::Cpu;
  keep(*result);
  return *result;
}

DeviceShare device_share(const DeviceBenchmark& b) {
  const std::optional<double> seconds = b.device == Device::Gpu ? b.gpu_s : b.cpu_s;
  if (!seconds) return DeviceShare{.slow = false, .share = 25};
  const std::uint8_t share = *seconds <= 0.08 ? 50 : *seconds <= 0.2 ? 35 : 25;
  return DeviceShare{.slow = *seconds > 0.5, .share = share};
}

base::Result<AudioSession> embed_session(const EnvHandle& env, const std::filesystem::path& model_path,
                                         const base::Env& vars) {
  (void)device_benchmark(env, model_path, vars);
  return build_audio_session(env, model_path, AudioSessionOptions{.threads = std::nullopt, .thread_manager = true},
                             vars);
}

namespace detail {
void reset_device_benchmark_for_test() {
  {
    std::lock_guard lock(held_lock());
    held_slot().reset();
  }
  std::unique_lock lock(device_file_lock());
  device_file_slot().reset();
}
}  // namespace detail

}  // namespace tolvar::core::models
