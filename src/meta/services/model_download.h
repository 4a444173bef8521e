#pragma once
// Fetching the model files from the vendor's download server. Each file grows
// in "{name}.part" across attempts (resumed with a range request) and takes
// its real name only once its digest matched.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/models/model_files.h"

namespace tolvar::base {
class Env;
}

namespace tolvar::meta::services {

// Told (model name, bytes of that file done so far) as the bytes arrive.
using ModelProgress = std::function<void(std::string_view name, std::uint64_t done)>;

// Where the models are fetched from: TOLVAR_MODELS_URL when set (the whole
// base), else `kDefaultModelsUrl`.
std::string model_server_base(const base::Env& env);

// True once every row is in place; false when `stop` ended it early (the
// partial file stays for the next call). Stalled servers are noticed too: the
// stop flag is read while no byte arrives. A row without a published digest is
// refused ("no published digest for {}") rather than kept unverified.
base::Result<bool> download_models(const std::filesystem::path& folder, std::string_view base_url,
                                   const std::vector<core::models::ModelFile>& rows, const std::atomic<bool>& stop,
                                   const ModelProgress& report);

}  // namespace tolvar::meta::services
