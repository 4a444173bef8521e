#include "meta/pipeline/text_vectors.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/clock.h"
#include "base/text.h"
#include "core/models/text_model.h"
#include "core/store/store.h"
#include "core/store/text_vectors.h"
#include "meta/pipeline/pipeline.h"
#include "meta/services/shared_tags.h"

namespace tolvar::meta::pipeline {
namespace {

std::atomic<bool> g_community_tags{false};

constexpr std::string_view kOwnSource = "You";
constexpr std::string_view kSharedSource = "Tolvar";
constexpr std::uint64_t kReportEvery = 50;

std::string shared_text(std::string_view value) { return core::store::tag_phrase(value, kOwnSource, ""); }

// Opens the model the first time a text needs it.
class LazyModel {
 public:
  explicit LazyModel(const OpenTextModel& open) : open_(open) {}
  base::Result<std::vector<float>> embed(const std::string& text) {
    if (!embed_) embed_ = TRY(open_());
    return embed_(text);
  }

 private:
  const OpenTextModel& open_;
  EmbedText embed_;
};

base::Result<std::vector<float>> embed_and_keep(core::store::Store& store, LazyModel& model, const std::string& text) {
  auto vec = TRY(model.embed(text));
  TRY(core::store::put_tag_vec(store, text, kTextprocVersion, vec));
  return vec;
}

// Runs `each` for the songs in order, committing a thousand songs at a
// time; the first error ends the run after the songs before it are committed.
template <class Each>
base::Result<void> in_commits(Pipeline& ctx, const std::vector<std::int64_t>& track_ids, Each&& each) {
  constexpr std::size_t kSongsPerCommit = 1000;
  auto& db = ctx.store.db();
  for (std::size_t start = 0; start < track_ids.size(); start += kSongsPerCommit) {
    const std::size_t end = std::min(track_ids.size(), start + kSongsPerCommit);
    TRY(db.execute_batch("BEGIN IMMEDIATE"));
    base::Result<void> done;
    for (std::size_t i = start; i < end && done; ++i) done = each(track_ids[i]);
    if (auto committed = db.execute_batch("COMMIT"); !committed) {
      (void)db.execute_batch("ROLLBACK");
      return committed;
    }
    if (!done) return done;
  }
  return {};
}

}  // namespace

void set_community_tags(bool on) { g_community_tags.store(on); }
bool community_tags_on() { return g_community_tags.load(); }

OpenTextModel text_model_opener(const Pipeline& ctx, core::models::EnvHandle runtime) {
  return [models = ctx.models_dir, runtime = std::move(runtime)]() -> base::Result<EmbedText> {
    auto model = std::make_shared<core::models::TextModel>(TRY(core::models::load_text_model(
        runtime, models / core::models::kTextModelFile, models / core::models::kTextTokenizerFile)));
    return EmbedText([model](const std::string& text) { return core::models::embed_text(*model, text); });
  };
}

base::Result<TagVectors> build_text_vectors(Pipeline& ctx, const OpenTextModel& open, const ProgressReporter& progress) {
  auto& store = ctx.store;
  TagVectors out;
  const auto rows = TRY(store.distinct_text_tags());
  std::vector<std::string> row_texts;
  row_texts.reserve(rows.size());
  std::unordered_set<std::string> pending_set;
  std::vector<std::pair<std::string, std::string>> pending;  // (text, name)
  for (const auto& row : rows) {
    std::string text = core::store::tag_phrase(row.name, row.source, row.kind);
    if (auto cached = TRY(store.tag_vec(text, kTextprocVersion))) {
      out.by_text[text] = std::move(*cached);
    } else if (!out.by_text.contains(text) && pending_set.insert(text).second) {
      pending.emplace_back(text, row.name);
    }
    row_texts.push_back(std::move(text));
  }

  LazyModel model(open);
  auto last_report = base::clock().steady_now();
  const std::uint64_t total = pending.size();
  for (std::uint64_t k = 1; k <= total; ++k) {
    const auto& [text, name] = pending[k - 1];
    out.by_text[text] = TRY(embed_and_keep(store, model, text));
    const auto now = base::clock().steady_now();
    if ((k - 1) % kReportEvery == 0 || k == total || now - last_report >= std::chrono::seconds(1)) {
      if (progress) progress(Progress{name, k, total, kPhaseReadingOpinions});
      last_report = now;
    }
  }

  if (community_tags_on()) {
    for (const auto& [key, value] : TRY(services::distinct_tolvar_tags(store))) {
      std::string text = shared_text(value);
      if (out.by_text.contains(text)) continue;
      if (auto cached = TRY(store.tag_vec(text, kTextprocVersion))) {
        out.by_text[text] = std::move(*cached);
      } else {
        out.by_text[text] = TRY(embed_and_keep(store, model, text));
      }
    }
  }

  std::map<std::pair<std::string, std::string>, std::pair<std::vector<double>, std::size_t>> sums;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].source == kOwnSource) continue;
    auto found = out.by_text.find(row_texts[i]);
    if (found == out.by_text.end()) continue;
    auto& [sum, count] = sums[{rows[i].source, rows[i].kind}];
    if (sum.empty()) sum.assign(found->second.size(), 0.0);
    if (sum.size() != found->second.size()) continue;
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += found->second[j];
    ++count;
  }
  for (auto& [key, entry] : sums) {
    auto& [sum, count] = entry;
    std::vector<float> mean(sum.size());
    for (std::size_t j = 0; j < sum.size(); ++j) mean[j] = static_cast<float>(sum[j] / static_cast<double>(count));
    out.means.emplace(key, std::move(mean));
  }
  return out;
}

base::Result<std::optional<std::vector<float>>> track_text_vector(Pipeline& ctx, std::int64_t track_id,
                                                                  const TagVectors& vectors) {
  auto& store = ctx.store;
  auto tags = TRY(store.visible_text_tags(track_id));
  if (community_tags_on()) {
    for (const auto& shared : TRY(services::tolvar_tags_for_track(store, track_id))) {
      tags.push_back({std::string(kSharedSource), base::to_lower_full(shared.key), "recording", shared.value, 1.0f});
    }
  }
  auto vec = core::store::track_text_vector(tags, vectors.by_text, vectors.means);
  if (vec) {
    TRY(store.put_text_vec(track_id, kTextprocVersion, *vec));
  } else {
    TRY(store.clear_text_vec(track_id));
  }
  return vec;
}

base::Result<std::size_t> track_text_vectors(Pipeline& ctx, const std::vector<std::int64_t>& track_ids,
                                             const TagVectors& vectors) {
  std::size_t with_vector = 0;
  TRY(in_commits(ctx, track_ids, [&](std::int64_t id) -> base::Result<void> {
    with_vector += TRY(track_text_vector(ctx, id, vectors)).has_value();
    return {};
  }));
  return with_vector;
}

base::Result<bool> text_vectors_due(Pipeline& ctx) {
  if (community_tags_on()) return true;
  return TRY(ctx.store.db().query_one<std::int64_t>(
             "SELECT EXISTS (SELECT 1 FROM tracks WHERE text_dirty = 1)"
             " OR EXISTS (SELECT 1 FROM text_tag t WHERE NOT EXISTS"
             " (SELECT 1 FROM text_vec v WHERE v.track_id = t.track_id AND v.textproc_version = ?1))",
             std::string(kTextprocVersion))) != 0;
}

base::Result<std::vector<std::int64_t>> refresh_dirty_text_vectors(Pipeline& ctx, const OpenTextModel& open) {
  const auto dirty = TRY(ctx.store.text_dirty_tracks());
  if (dirty.empty()) return std::vector<std::int64_t>{};
  const auto vectors = TRY(build_text_vectors(ctx, open, {}));
  std::vector<std::int64_t> changed;
  TRY(in_commits(ctx, dirty, [&](std::int64_t id) -> base::Result<void> {
    const auto old = TRY(ctx.store.text_vec(id, kTextprocVersion));
    const auto now = TRY(track_text_vector(ctx, id, vectors));
    bool moved = old.has_value() != now.has_value();
    if (!moved && old) {
      moved = old->size() != now->size();
      for (std::size_t i = 0; !moved && i < old->size(); ++i) moved = !((*old)[i] == (*now)[i]);
    }
    if (moved) changed.push_back(id);
    return {};
  }));
  return changed;
}

}  // namespace tolvar::meta::pipeline
