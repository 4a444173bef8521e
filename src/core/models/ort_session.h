#pragma once
// Inside the model layer only: the runtime's C interface, the owned forms of
// its objects and what a session holds. Heavy (the runtime's own header), so
// it stays out of the layer's public headers.

#include <onnxruntime_c_api.h>

#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/models/runtime.h"

namespace tolvar::core::models {

// The runtime's function table; present once `ort_environment` succeeded.
const OrtApi& ort_api();

// Nothing for a null status; else the runtime's message (the status is freed).
base::Result<void> ort_check(OrtStatus* status);

struct RuntimeEnv {
  OrtEnv* env = nullptr;
};

struct OrtDeleter {
  void operator()(OrtSessionOptions* p) const { ort_api().ReleaseSessionOptions(p); }
  void operator()(OrtSession* p) const { ort_api().ReleaseSession(p); }
  void operator()(OrtValue* p) const { ort_api().ReleaseValue(p); }
  void operator()(OrtTensorTypeAndShapeInfo* p) const { ort_api().ReleaseTensorTypeAndShapeInfo(p); }
  void operator()(OrtMemoryInfo* p) const { ort_api().ReleaseMemoryInfo(p); }
};
template <class T>
using OrtPtr = std::unique_ptr<T, OrtDeleter>;

// A model's float output as the runtime hands it back; `data` lives as long
// as the value it was read from.
struct FloatTensor {
  std::vector<std::int64_t> dims;
  std::size_t count = 0;
  const float* data = nullptr;
};

// Reads a run's output, refusing any element type but 32-bit floats; `what`
// names the output in that refusal.
base::Result<FloatTensor> float_tensor(OrtValue* value, std::string_view what);

// Makes and joins the runtime's worker threads for one session.
struct ThreadManager {
  std::mutex mutex;
  // Why the last worker couldn't start ("spawn mert thread: {}"), if one couldn't.
  std::string spawn_error;
};

struct AudioSession::Impl {
  EnvHandle env;
  // Declared before the session so that the session, whose destruction joins
  // the workers, goes first.
  std::unique_ptr<ThreadManager> threads;
  OrtPtr<OrtSession> session;
};

}  // namespace tolvar::core::models
