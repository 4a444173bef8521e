// Text vectors: each track's blend of the text model's vectors of its tags,
// kept in `text_vec`, and the vectors of single tag phrases, kept once per
// phrase in `tag_vec` and shared by every track that carries the tag. The
// writers of a track's text vector are the only ones that clear its
// `text_dirty` flag.

#include "core/store/text_vectors.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/store/track_text_vector.h"
#include "core/store/user_fields.h"
#include "core/store/vectors.h"

namespace tolvar::core::store {

namespace {

constexpr std::string_view kYou = "You";
// The vendor's shared tags read as the user's own phrase, though they keep
// their own baseline and count once.
constexpr std::string_view kTolvar = "Tolvar";
constexpr std::string_view kArtistLevel = "artist";
constexpr float kMinNorm = 1e-12f;

sql::Blob as_blob(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

std::string tag_phrase(std::string_view name, std::string_view label, std::string_view kind) {
  std::string lowered = base::to_lower_full(trim_white_space(name));
  if (label == kYou) return lowered;
  return fmt::format("{} ({} {})", lowered, label, kind);
}

std::optional<std::vector<float>> track_text_vector(std::span<const TextTag> tags, const PhraseVectors& phrases,
                                                    const TagBaselines& baselines) {
  // One tag per source and name, the weightiest (the first of equals); the
  // map keeps them in byte order of (source, lowered name).
  struct Chosen {
    const TextTag* tag;
    float weight;
  };
  std::map<std::pair<std::string, std::string>, Chosen> chosen;
  for (const auto& tag : tags) {
    const float weight = tag.level == kArtistLevel ? tag.weight * 0.5f : tag.weight;
    auto key = std::pair(tag.source, base::to_lower_full(trim_white_space(tag.name)));
    auto [it, inserted] = chosen.try_emplace(std::move(key), Chosen{&tag, weight});
    if (!inserted && weight > it->second.weight) it->second = {&tag, weight};
  }

  struct Accumulator {
    std::vector<float> sum;
    float total = 0;
  };
  std::map<std::string, Accumulator> by_source;
  for (const auto& [key, c] : chosen) {
    const TextTag& tag = *c.tag;
    const std::string_view label = tag.source == kTolvar ? kYou : std::string_view(tag.source);
    const auto phrase = phrases.find(tag_phrase(tag.name, label, tag.kind));
    if (phrase == phrases.end()) continue;
    if (c.weight <= 0) continue;
    const std::vector<float>& vec = phrase->second;

    auto acc = by_source.find(tag.source);
    // Vectors of one model share one length; one of another length (a stale
    // row of an older model) is left out rather than read past its end.
    if (acc != by_source.end() && acc->second.sum.size() != vec.size()) continue;
    const std::vector<float>* baseline = nullptr;
    if (tag.source != kYou) {
      if (auto b = baselines.find({tag.source, tag.kind}); b != baselines.end() && b->second.size() == vec.size()) {
        baseline = &b->second;
      }
    }
    if (acc == by_source.end()) acc = by_source.emplace(tag.source, Accumulator{std::vector<float>(vec.size()), 0}).first;

    auto& sum = acc->second.sum;
    for (std::size_t i = 0; i < vec.size(); ++i) {
      sum[i] += (baseline != nullptr ? vec[i] - (*baseline)[i] : vec[i]) * c.weight;
    }
    acc->second.total += c.weight;
  }
  if (by_source.empty()) return std::nullopt;

  std::vector<float> blend(by_source.begin()->second.sum.size());
  for (const auto& [source, acc] : by_source) {
    const float factor = source == kYou ? 2.0f : 1.0f;
    const std::size_t n = std::min(blend.size(), acc.sum.size());
    for (std::size_t i = 0; i < n; ++i) blend[i] += acc.sum[i] * factor / acc.total;
  }
  float squares = 0;
  for (float x : blend) squares += x * x;
  const float norm = std::max(std::sqrt(squares), kMinNorm);
  for (float& x : blend) x /= norm;
  return blend;
}

Result<void> Store::put_text_vec(std::int64_t track_id, std::string_view textproc_version, std::span<const float> vec) {
  const auto bytes = encode_vector(vec);
  TRY(db_.execute("INSERT OR REPLACE INTO text_vec (track_id, textproc_version, vec) VALUES (?1, ?2, ?3)", track_id,
                  textproc_version, as_blob(bytes)));
  TRY(db_.execute("UPDATE tracks SET text_dirty = 0 WHERE id = ?1", track_id));
  return {};
}

Result<void> Store::clear_text_vec(std::int64_t track_id) {
  TRY(db_.execute("DELETE FROM text_vec WHERE track_id = ?1", track_id));
  TRY(db_.execute("UPDATE tracks SET text_dirty = 0 WHERE id = ?1", track_id));
  return {};
}

Result<std::optional<std::vector<float>>> Store::text_vec(std::int64_t track_id, std::string_view textproc_version) {
  auto st = TRY(db_.prepare_cached("SELECT vec FROM text_vec WHERE track_id = ?1 AND textproc_version = ?2"));
  TRY(st->bind_all(track_id, textproc_version));
  if (!TRY(st->step())) return std::optional<std::vector<float>>();
  return std::optional<std::vector<float>>(TRY(read_vector(*st, 0)));
}

Result<std::optional<std::vector<float>>> Store::tag_vec(std::string_view phrase, std::string_view textproc_version) {
  auto st = TRY(db_.prepare_cached("SELECT vec FROM tag_vec WHERE text = ?1 AND textproc_version = ?2"));
  TRY(st->bind_all(phrase, textproc_version));
  if (!TRY(st->step())) return std::optional<std::vector<float>>();
  return std::optional<std::vector<float>>(TRY(read_vector(*st, 0)));
}

Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> text_vectors_all(Store& store,
                                                                                  std::string_view textproc_version) {
  std::vector<std::pair<std::int64_t, std::vector<float>>> out;
  auto st = TRY(store.db().prepare_cached(
      "SELECT track_id, vec FROM text_vec WHERE textproc_version = ?1 ORDER BY track_id"));
  TRY(st->bind_all(textproc_version));
  while (TRY(st->step())) out.emplace_back(st->int64(0), TRY(read_vector(*st, 1)));
  return out;
}

Result<void> put_tag_vec(Store& store, std::string_view phrase, std::string_view textproc_version,
                         std::span<const float> vec) {
  const auto bytes = encode_vector(vec);
  TRY(store.db().execute("INSERT OR REPLACE INTO tag_vec (text, textproc_version, vec) VALUES (?1, ?2, ?3)", phrase,
                         textproc_version, as_blob(bytes)));
  return {};
}

Result<std::vector<std::pair<std::int64_t, std::string>>> galaxy_candidate_tracks(Store& store) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  auto st = TRY(store.db().prepare_cached(
      "SELECT id, path FROM tracks WHERE status NOT IN ('remote', 'missing', 'error') AND duplicate_of IS NULL"
      " ORDER BY id"));
  while (TRY(st->step())) out.emplace_back(st->int64(0), st->text(1));
  return out;
}

}  // namespace tolvar::core::store
