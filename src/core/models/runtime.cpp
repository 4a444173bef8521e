#include "core/models/runtime.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/thread.h"
#include "core/models/ort_session.h"

namespace tolvar::core::models {

using base::Result;

namespace {

const OrtApi* api_or_null() {
  static const OrtApi* const api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return api;
}

// The runtime's message with what was being done in front.
Result<void> ort_step(OrtStatus* status, std::string_view what) {
  auto r = ort_check(status);
  if (!r) return base::fail(fmt::format("{}: {}", what, r.error().text()));
  return {};
}

OrtCustomThreadHandle start_worker(void* options, OrtThreadWorkerFn work, void* param) {
  auto* manager = static_cast<ThreadManager*>(options);
  try {
    auto* thread = new std::thread([work, param] {
      base::set_current_thread_name("tolvar-mert");
      work(param);
    });
    return reinterpret_cast<OrtCustomThreadHandle>(thread);
  } catch (const std::system_error& e) {
    std::lock_guard lock(manager->mutex);
    manager->spawn_error = fmt::format("spawn mert thread: {}", e.code().message());
  } catch (const std::exception& e) {
    std::lock_guard lock(manager->mutex);
    manager->spawn_error = fmt::format("spawn mert thread: {}", e.what());
  }
  // The runtime fails the session with its own words; ours are picked up there.
  return nullptr;
}

void join_worker(OrtCustomThreadHandle handle) {
  auto* thread = reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle));
  if (thread->joinable()) thread->join();
  delete thread;
}

// "+4" and "4" read; "-4", "four", "" and anything past 32 bits don't.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const OrtApi& ort_api() { return *api_or_null(); }

Result<void> ort_check(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string message = ort_api().GetErrorMessage(status);
  ort_api().ReleaseStatus(status);
  return base::fail(std::move(message));
}

Result<FloatTensor> float_tensor(OrtValue* value, std::string_view what) {
  const OrtApi& api = ort_api();
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  TRY(ort_check(api.GetTensorTypeAndShape(value, &raw_info)));
  OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  TRY(ort_check(api.GetTensorElementType(info.get(), &type)));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return base::fail(fmt::format("{} holds elements of type {}, not 32-bit floats", what, static_cast<int>(type)));
  }
  FloatTensor out;
  std::size_t rank = 0;
  TRY(ort_check(api.GetDimensionsCount(info.get(), &rank)));
  out.dims.resize(rank);
  TRY(ort_check(api.GetDimensions(info.get(), out.dims.data(), rank)));
  TRY(ort_check(api.GetTensorShapeElementCount(info.get(), &out.count)));
  void* data = nullptr;
  TRY(ort_check(api.GetTensorMutableData(value, &data)));
  out.data = static_cast<const float*>(data);
  return out;
}

Result<EnvHandle> ort_environment() {
  static std::mutex mutex;
  // Kept for the life of the process: the runtime's environment must outlive
  // every session, including those of threads still running at exit.
  static auto* const held = new EnvHandle;
  std::lock_guard lock(mutex);
  if (*held) return *held;
  if (api_or_null() == nullptr) {
    return base::fail(fmt::format("ONNX Runtime offers no API version {}", ORT_API_VERSION));
  }
  OrtEnv* env = nullptr;
  TRY(ort_check(ort_api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tolvar", &env)));
  *held = std::make_shared<const RuntimeEnv>(RuntimeEnv{env});
  return *held;
}

AudioSession::AudioSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSession::AudioSession(AudioSession&&) noexcept = default;
AudioSession& AudioSession::operator=(AudioSession&&) noexcept = default;
AudioSession::~AudioSession() = default;

std::uint32_t intra_op_threads(std::optional<std::uint32_t> given, const base::Env& vars, unsigned hardware_threads) {
  if (given) return *given;
  if (auto text = vars.get("TOLVAR_ORT_THREADS")) {
    if (auto n = parse_count(*text)) return *n;
  }
  // One hardware thread stays free for the player and the window.
  return hardware_threads > 1 ? hardware_threads - 1 : 1;
}

bool lean_memory(const base::Env& vars) {
  const auto value = vars.get("TOLVAR_ORT_LEAN");
  return !(value && *value == "0");
}

Result<AudioSession> build_audio_session(const EnvHandle& env, const std::filesystem::path& model_path,
                                         const AudioSessionOptions& options, const base::Env& vars) {
  const OrtApi& api = ort_api();
  const std::uint32_t threads = intra_op_threads(options.threads, vars, std::thread::hardware_concurrency());

  OrtSessionOptions* raw_options = nullptr;
  TRY(ort_check(api.CreateSessionOptions(&raw_options)));
  OrtPtr<OrtSessionOptions> session_options(raw_options);
  const int intra = static_cast<int>(std::min<std::uint32_t>(threads, INT_MAX));
  TRY(ort_step(api.SetIntraOpNumThreads(session_options.get(), intra), "intra threads"));

  auto impl = std::make_unique<AudioSession::Impl>();
  impl->env = env;
  if (options.thread_manager) {
    impl->threads = std::make_unique<ThreadManager>();
    TRY(ort_step(api.SessionOptionsSetCustomCreateThreadFn(session_options.get(), start_worker), "thread manager"));
    TRY(ort_step(api.SessionOptionsSetCustomThreadCreationOptions(session_options.get(), impl->threads.get()),
                 "thread manager"));
    TRY(ort_step(api.SessionOptionsSetCustomJoinThreadFn(session_options.get(), join_worker), "thread manager"));
    // Idle workers sleep rather than spin between windows and songs.
    TRY(ort_step(api.AddSessionConfigEntry(session_options.get(), "session.intra_op.allow_spinning", "0"),
                 "spinning"));
  }
  if (lean_memory(vars)) {
    TRY(ort_step(api.DisableMemPattern(session_options.get()), "memory pattern"));
  }

  std::error_code ec;
  if (!std::filesystem::exists(model_path, ec)) {
    return base::fail(fmt::format("File at `{}` does not exist", base::path_text(model_path)));
  }
  OrtSession* session = nullptr;
  auto made = ort_check(api.CreateSession(env->env, model_path.c_str(), session_options.get(), &session));
  if (!made) {
    if (impl->threads) {
      std::lock_guard lock(impl->threads->mutex);
      if (!impl->threads->spawn_error.empty()) return base::fail(impl->threads->spawn_error);
    }
    return std::unexpected(std::move(made).error());
  }
  impl->session.reset(session);
  return AudioSession(std::move(impl));
}

}  // namespace tolvar::core::models
