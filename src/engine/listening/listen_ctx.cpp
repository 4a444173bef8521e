#include "engine/listening/listen_ctx.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>

#include "base/service_keys.h"
#include "meta/pipeline/listen_cache.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/service_keys.h"
#include "meta/services/cache_client.h"

namespace tolvar::engine::listening {

base::Result<meta::pipeline::ListenCtx> listen_ctx_new(core::store::Store& store,
                                                       const std::filesystem::path& models,
                                                       const std::filesystem::path& data_folder, bool share_ok,
                                                       const base::Env& vars) {
  namespace pipeline = meta::pipeline;
  const base::KeyLookup lookup(vars, data_folder, std::nullopt);
  auto p = std::make_unique<pipeline::Pipeline>(
      pipeline::Pipeline::new_for_listen(store, models.string(), pipeline::service_keys(lookup)));
  pipeline::with_shared_cache(*p, lookup, data_folder);
  p->share_songs = share_ok;

  pipeline::ListenCtx ctx;
  ctx.store = &store;
  ctx.models = models;
  if (p->shared_cache) ctx.cache = std::make_shared<pipeline::PipelineSharedCache>(std::move(p));
  return ctx;
}

std::string device_pick_text(const core::models::DeviceBenchmark& b) {
  const bool gpu = b.device == core::models::Device::Gpu;
  const std::string device = gpu ? (b.adapter_name.empty() ? std::string("GPU") : b.adapter_name) : "CPU";
  std::string timings;
  for (const auto& t : b.timings) {
    if (!timings.empty()) timings += ", ";
    timings += t.seconds ? fmt::format("{} {:.3f} s/window", t.name, *t.seconds)
                         : fmt::format("{} not measured", t.name);
  }
  if (timings.empty()) timings = "no timings";
  const auto share = core::models::device_share(b);
  const std::time_t at = static_cast<std::time_t>(b.measured_at);
  std::tm utc{};
  gmtime_r(&at, &utc);
  return fmt::format("listening on {} ({}; DirectML includes rest breaks) · coverage tier {} %{} · measured {} on {}",
                     device, timings, share.share, share.slow ? " (slow: server vectors first)" : "",
                     fmt::format("{:%Y-%m-%d %H:%M} UTC", utc), b.key.empty() ? "this machine" : b.key);
}

}  // namespace tolvar::engine::listening
