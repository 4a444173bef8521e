#pragma once
// The model runtime: ONNX Runtime on the processor. One environment serves the
// whole process; the audio model's session runs on worker threads that the
// program makes itself ("tolvar-mert") and that sleep when idle.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/env.h"
#include "base/error.h"

namespace tolvar::core::models {

// The process's one runtime environment, named "tolvar". Sessions hold a
// handle to it; it is never torn down.
struct RuntimeEnv;
using EnvHandle = std::shared_ptr<const RuntimeEnv>;

// Creates the environment on the first call; later calls hand out the same one.
// Error: the runtime's message.
base::Result<EnvHandle> ort_environment();

struct AudioSessionOptions {
  // Intra-op worker threads; none takes TOLVAR_ORT_THREADS or the default.
  std::optional<std::uint32_t> threads;
  // The runtime's workers are made and joined by the program.
  bool thread_manager = false;
};

// An audio model's session with its thread manager, which lives as long as it.
// Used by one owner at a time.
class AudioSession {
 public:
  struct Impl;
  explicit AudioSession(std::unique_ptr<Impl> impl);
  AudioSession(AudioSession&&) noexcept;
  AudioSession& operator=(AudioSession&&) noexcept;
  ~AudioSession();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The intra-op thread count: the given one, else TOLVAR_ORT_THREADS when it
// reads as an unsigned number, else one less than the hardware threads (0
// when the system doesn't say), at least 1. A 0 leaves the choice to the runtime.
std::uint32_t intra_op_threads(std::optional<std::uint32_t> given, const base::Env& vars, unsigned hardware_threads);

// Lean memory (no planned memory pattern) unless TOLVAR_ORT_LEAN is exactly "0".
bool lean_memory(const base::Env& vars);

// Errors: "intra threads: {}", "thread manager: {}", "spinning: {}",
// "memory pattern: {}", "spawn mert thread: {}", "File at `{}` does not exist",
// or the runtime's message.
base::Result<AudioSession> build_audio_session(const EnvHandle& env, const std::filesystem::path& model_path,
                                               const AudioSessionOptions& options,
                                               const base::Env& vars = base::process_env());

}  // namespace tolvar::core::models
