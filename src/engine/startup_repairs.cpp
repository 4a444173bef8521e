#include "engine/startup_repairs.h"

#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/models/runtime.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/text_vectors.h"

namespace tolvar::engine {

void run_startup_checks(Store& /*store*/) {}

void set_community_galaxy(bool on) { meta::pipeline::set_community_tags(on); }

void fetch_server_flags(std::filesystem::path /*data*/, std::filesystem::path /*db*/) {}

std::uint64_t LibraryCheckReport::total() const {
  return std::accumulate(repaired.begin(), repaired.end(), std::uint64_t{0});
}

std::string LibraryCheckReport::debug_text() const { return fmt::format("LibraryCheckReport {}", repaired); }

Result<LibraryCheckReport> library_check(Store& /*store*/) { return LibraryCheckReport{}; }

Result<std::uint64_t> drop_tolvar_tags_rows(Store& /*store*/) { return 0; }

Result<std::pair<std::uint64_t, std::uint64_t>> retry_quarantine(Store& /*store*/) {
  return std::pair<std::uint64_t, std::uint64_t>{0, 0};
}


Result<CleanSlateReport> clean_slate(Store& /*store*/, const settings::Paths& /*paths*/) {
  return CleanSlateReport{};
}

Result<std::vector<std::int64_t>> re_embed_texts(Store& store, const std::filesystem::path& models) {
  meta::pipeline::Pipeline ctx(store, models, {});
  // The runtime is only started when some tag text still needs the model.
  const meta::pipeline::OpenTextModel open = [&ctx]() -> Result<meta::pipeline::EmbedText> {
    auto env = TRY(core::models::ort_environment());
    return meta::pipeline::text_model_opener(ctx, env)();
  };
  return meta::pipeline::refresh_dirty_text_vectors(ctx, open);
}

std::uint64_t sweep_temp_files(const std::vector<std::filesystem::path>& /*roots*/,
                               std::chrono::seconds /*older_than*/) {
  return 0;
}

Result<bool> release_reprocess_claim(Store& /*store*/) { return false; }

}  // namespace tolvar::engine
