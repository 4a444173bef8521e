// What the program measured from each track's audio: loudness for playback,
// four sound features and fourteen axis measures for the galaxy, and the
// scores of the global axes computed from the measures and the audio vector.
// Every row carries the version of the code that measured it, and readers
// look only at current rows, so a change of the measuring code makes old
// rows count as missing and the tracks get measured again.

#include "core/store/analysis_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "core/analysis/axis_measures.h"
#include "core/analysis/features.h"
#include "core/analysis/loudness.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

using analysis::AXIS_FEATURES_VERSION;
using analysis::FEATURES_VERSION;
using analysis::LOUDNESS_VERSION;

constexpr std::size_t kMeasureCount = std::tuple_size_v<AxisMeasureValues>;
constexpr std::size_t kVectorRows = 768;

// Mean and scale of each measure, and its weight in each of the three
// measure-based scores, in the stored order of the measures.
struct MeasureAxisRow {
  double mean;
  double scale;
  double noisy_clean;
  double heavy_light;
  double tonal_dynamic;
};

constexpr std::array<MeasureAxisRow, kMeasureCount> kMeasureTable = {{
    {6.778423416688332, 0.7361617533204854, -0.4297241448851808, -0.04174043374003876, 0.029966583842296824},
    {0.16463123985525807, 0.08077223226508999, -0.11010504546591394, -0.01069484321375963, 0.007678116567771191},
    {-691.3299477938822, 84.5430768065595, -0.4846033050548482, -0.047071016105577075, 0.03379355278037822},
    {0.8427431283353726, 0.33964607022839594, -0.2535476592802129, -0.024627867430989717, 0.017681010667596368},
    {0.01731552403604186, 0.018085039165282427, -0.06918177559427105, -1.3422460903306062, 0.08193124615156092},
    {0.013741910684608042, 0.00505455000354441, 0.006321685957022661, 0.01042822744264885, -0.4440435312315524},
    {0.005106013682283262, 0.0027706449047281523, 0.01089595757148829, 0.2114004204880429, -0.012903967470885456},
    {-3.292268721220076e-08, 1.8701228187380837e-08, 0.003008145750403657, 0.05836322988157442,
     -0.0035625152407407048},
    {0.9556971037017015, 0.09042924901823789, -0.007529155779185886, -0.14607864312952412, 0.008916699667780853},
    {0.10645679314459447, 0.09321680683736545, -0.009989220779440925, -0.016478177968825444, 0.7016559979900704},
    {3.927631303630212, 2.0009723740419485, -0.0004424951819852647, -0.0007299382524518675, 0.031081443225348903},
    {3.3996163854455084, 0.47736695206592183, 0.0036120065995608867, 0.005958351395599793, -0.25371209139532686},
    {0.6941858180644368, 0.10038017428052917, 0.005217774418575778, 0.00860721945874225, -0.36650333372226745},
    // Normalised like the others but weighed in none of the scores.
    {-11.782872833871526, 3.863589454120299, 0, 0, 0},
}};

constexpr double kNoisyCleanOffset = -0.002137918261442693;
constexpr double kHeavyLightOffset = -0.051015995987601606;
constexpr double kTonalDynamicOffset = 0.015600995542100503;
constexpr double kDarkBrightOffset = 7.593835844320332e-17;
constexpr double kRestlessSteadyOffset = -3.941557697904406e-17;

// The audio-vector part of the model: one row per component of the audio
// model's vector. Its numbers come from the audio model in use and are not
// part of this build yet, so `dark_bright` and `restless_steady` stay absent
// (never guessed). Once the table is here, refresh_stale_axes fills the two
// in for every track with a vector, with no change of the axes model tag.
constexpr std::span<const VectorAxisRow> kVectorTable{};

constexpr std::string_view kTrackToMeasureColumns = "t.id, t.path, t.size, t.mtime, t.status";

Result<std::vector<TrackFileRow>> tracks_where(sql::Connection& db, std::string_view condition,
                                               std::string_view version) {
  std::vector<TrackFileRow> out;
  auto st = TRY(db.prepare_cached(
      fmt::format("SELECT {} FROM tracks t WHERE {} ORDER BY t.id", kTrackToMeasureColumns, condition)));
  TRY(st->bind_all(version));
  while (TRY(st->step())) out.push_back({st->int64(0), st->text(1), st->int64(2), st->int64(3), st->text(4)});
  return out;
}

std::optional<float> narrow(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return static_cast<float>(*v);
}

std::optional<double> widen(const std::optional<float>& v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

}  // namespace

const std::string& axes_version() {
  static const std::string version = fmt::format("{}/{}/{}/{}", kAxesModel, AXIS_FEATURES_VERSION,
                                                 kAxesAudioModelId, kAxesPreprocVersion);
  return version;
}

namespace detail {

std::pair<std::optional<double>, std::optional<double>> vector_axes(std::span<const float> vec,
                                                                    std::span<const VectorAxisRow> table) {
  if (vec.size() != kVectorRows || table.size() != kVectorRows) return {};
  double dark_bright = 0;
  double restless_steady = 0;
  for (std::size_t j = 0; j < kVectorRows; ++j) {
    const double v = (static_cast<double>(vec[j]) - table[j].mean) / table[j].scale;
    dark_bright += v * table[j].dark_bright;
    restless_steady += v * table[j].restless_steady;
  }
  return {dark_bright + kDarkBrightOffset, restless_steady + kRestlessSteadyOffset};
}

}  // namespace detail

AxisScores axes_from(const std::optional<AxisMeasureValues>& measures, const std::optional<std::vector<float>>& vec) {
  AxisScores scores;
  if (measures) {
    double noisy_clean = 0;
    double heavy_light = 0;
    double tonal_dynamic = 0;
    for (std::size_t i = 0; i < kMeasureCount; ++i) {
      const auto& row = kMeasureTable[i];
      double z = ((*measures)[i] - row.mean) / row.scale;
      z = std::isnan(z) ? 0.0 : std::clamp(z, -3.0, 3.0);
      noisy_clean += z * row.noisy_clean;
      heavy_light += z * row.heavy_light;
      tonal_dynamic += z * row.tonal_dynamic;
    }
    scores.noisy_clean = noisy_clean + kNoisyCleanOffset;
    scores.heavy_light = heavy_light + kHeavyLightOffset;
    scores.tonal_dynamic = tonal_dynamic + kTonalDynamicOffset;
  }
  if (vec) std::tie(scores.dark_bright, scores.restless_steady) = detail::vector_axes(*vec, kVectorTable);
  return scores;
}

Result<void> Store::put_loudness(std::int64_t track_id, std::int64_t size, std::int64_t mtime,
                                 const std::optional<analysis::Loudness>& measure) {
  const auto lufs = measure ? widen(measure->lufs) : std::nullopt;
  const auto peak = measure ? widen(measure->peak) : std::nullopt;
  const double secs = measure ? static_cast<double>(measure->secs) : 0.0;
  TRY(db_.execute(
      "INSERT OR REPLACE INTO loudness (track_id, version, size, mtime, lufs, peak, secs)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      track_id, LOUDNESS_VERSION, size, mtime, lufs, peak, secs));
  return {};
}

Result<std::vector<LoudnessRow>> Store::loudness_rows() {
  std::vector<LoudnessRow> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT t.id, t.path, l.lufs, l.peak, l.secs FROM loudness l JOIN tracks t ON t.id = l.track_id"
      " WHERE l.version = ?1 AND l.size = t.size AND l.mtime = t.mtime AND t.status NOT IN ('remote', 'missing')"));
  TRY(st->bind_all(LOUDNESS_VERSION));
  while (TRY(st->step())) {
    out.push_back({st->int64(0), st->text(1), narrow(st->opt_real(2)), narrow(st->opt_real(3)),
                   static_cast<float>(st->real(4))});
  }
  return out;
}

Result<std::vector<TrackFileRow>> Store::tracks_missing_loudness() {
  return tracks_where(db_,
                      "t.status NOT IN ('remote', 'missing') AND NOT EXISTS (SELECT 1 FROM loudness l"
                      " WHERE l.track_id = t.id AND l.version = ?1 AND l.size = t.size AND l.mtime = t.mtime)",
                      LOUDNESS_VERSION);
}

Result<void> Store::put_audio_features(std::int64_t track_id, const analysis::SoundFeatures& f) {
  TRY(db_.execute(
      "INSERT OR REPLACE INTO audio_features (track_id, version, loudness, quiet, tempo, energy)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      track_id, FEATURES_VERSION, widen(f.loudness), widen(f.quiet), widen(f.tempo), widen(f.energy)));
  return {};
}

Result<std::unordered_map<std::int64_t, analysis::SoundFeatures>> Store::audio_features() {
  std::unordered_map<std::int64_t, analysis::SoundFeatures> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT track_id, loudness, quiet, tempo, energy FROM audio_features WHERE version = ?1"));
  TRY(st->bind_all(FEATURES_VERSION));
  while (TRY(st->step())) {
    out[st->int64(0)] = {narrow(st->opt_real(1)), narrow(st->opt_real(2)), narrow(st->opt_real(3)),
                         narrow(st->opt_real(4))};
  }
  return out;
}

Result<std::vector<TrackFileRow>> Store::tracks_missing_features() {
  return tracks_where(db_,
                      "t.status NOT IN ('remote', 'missing', 'new', 'error')"
                      " AND EXISTS (SELECT 1 FROM audio_vec a WHERE a.track_id = t.id)"
                      " AND NOT EXISTS (SELECT 1 FROM audio_features f WHERE f.track_id = t.id AND f.version = ?1)",
                      FEATURES_VERSION);
}

Result<void> Store::put_measures(std::int64_t track_id, const AxisMeasureValues& measures) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kMeasureCount * 8);
  for (double m : measures) {
    auto bits = std::bit_cast<std::uint64_t>(m);
    for (int b = 0; b < 8; ++b, bits >>= 8) bytes.push_back(static_cast<std::uint8_t>(bits));
  }
  TRY(db_.execute(
      "INSERT INTO track_axes (track_id, measures_version, measures) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (track_id) DO UPDATE SET measures_version = excluded.measures_version,"
      " measures = excluded.measures",
      track_id, AXIS_FEATURES_VERSION, sql::Blob(bytes)));
  return refresh_axes(track_id);
}

Result<std::optional<AxisMeasureValues>> Store::stored_measures(std::int64_t track_id) {
  auto st = TRY(db_.prepare_cached("SELECT measures FROM track_axes WHERE track_id = ?1 AND measures_version = ?2"));
  TRY(st->bind_all(track_id, AXIS_FEATURES_VERSION));
  if (!TRY(st->step()) || st->is_null(0)) return std::optional<AxisMeasureValues>();
  const auto bytes = st->blob(0);
  // Whole 8-byte values only; a shorter tail is ignored.
  if (bytes.size() / 8 != kMeasureCount) return std::optional<AxisMeasureValues>();
  AxisMeasureValues values;
  for (std::size_t i = 0; i < kMeasureCount; ++i) {
    std::uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = (bits << 8) | bytes[i * 8 + b];
    values[i] = std::bit_cast<double>(bits);
  }
  return std::optional<AxisMeasureValues>(values);
}

Result<std::vector<TrackFileRow>> Store::tracks_missing_measures() {
  return tracks_where(db_,
                      "t.status NOT IN ('remote', 'missing', 'new', 'error') AND NOT EXISTS (SELECT 1 FROM"
                      " track_axes x WHERE x.track_id = t.id AND x.measures_version = ?1)",
                      AXIS_FEATURES_VERSION);
}

Result<void> Store::refresh_axes(std::int64_t track_id) {
  const auto measures = TRY(stored_measures(track_id));
  const auto vec = TRY(audio_vec(track_id, kAxesAudioModelId, kAxesPreprocVersion));
  const AxisScores s = axes_from(measures, vec);
  if (s == AxisScores{}) return {};
  // A track removed meanwhile gets no row; the measures of an existing row stay.
  TRY(db_.execute(
      "INSERT INTO track_axes (track_id, axes_version, noisy_clean, heavy_light, tonal_dynamic, dark_bright,"
      " restless_steady) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS (SELECT 1 FROM tracks WHERE id = ?1)"
      " ON CONFLICT (track_id) DO UPDATE SET axes_version = excluded.axes_version,"
      " noisy_clean = excluded.noisy_clean, heavy_light = excluded.heavy_light,"
      " tonal_dynamic = excluded.tonal_dynamic, dark_bright = excluded.dark_bright,"
      " restless_steady = excluded.restless_steady",
      track_id, axes_version(), s.noisy_clean, s.heavy_light, s.tonal_dynamic, s.dark_bright, s.restless_steady));
  return {};
}

Result<std::uint64_t> Store::refresh_stale_axes() {
  // Only tracks that can be scored are listed: current measures of fourteen
  // whole values, or a full audio vector once the vector part of the model
  // is here. Any other track would be scored again on every pass, to no
  // effect, and so listed forever.
  static const std::string kVector =
      "EXISTS (SELECT 1 FROM audio_vec a WHERE a.track_id = t.id AND a.model_id = ?1 AND a.preproc_version = ?2"
      " AND length(a.vec) / 4 = 768)";
  static const std::string kMeasures = "(x.measures_version = ?3 AND length(x.measures) / 8 = 14)";
  static const bool kVectorScored = kVectorTable.size() == kVectorRows;
  static const std::string kStaleSql = fmt::format(
      "SELECT t.id FROM tracks t LEFT JOIN track_axes x ON x.track_id = t.id"
      " WHERE ({0}{1})"
      " AND (x.track_id IS NULL OR x.axes_version IS NULL OR x.axes_version <> ?4"
      " OR (x.noisy_clean IS NULL AND {0}){2})",
      kMeasures, kVectorScored ? " OR " + kVector : std::string(),
      kVectorScored ? " OR (x.dark_bright IS NULL AND " + kVector + ")" : std::string());
  std::vector<std::int64_t> ids;
  {
    auto st = TRY(db_.prepare_cached(kStaleSql));
    TRY(st->bind_all(kAxesAudioModelId, kAxesPreprocVersion, AXIS_FEATURES_VERSION, axes_version()));
    while (TRY(st->step())) ids.push_back(st->int64(0));
  }
  for (auto id : ids) TRY(refresh_axes(id));
  return static_cast<std::uint64_t>(ids.size());
}

Result<std::unordered_map<std::int64_t, StoredAxisScores>> Store::track_axes() {
  std::unordered_map<std::int64_t, StoredAxisScores> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT track_id, noisy_clean, heavy_light, tonal_dynamic, dark_bright, restless_steady FROM track_axes"
      " WHERE axes_version = ?1"));
  TRY(st->bind_all(axes_version()));
  while (TRY(st->step())) {
    out[st->int64(0)] = {narrow(st->opt_real(1)), narrow(st->opt_real(2)), narrow(st->opt_real(3)),
                         narrow(st->opt_real(4)), narrow(st->opt_real(5))};
  }
  return out;
}

}  // namespace tolvar::core::store
