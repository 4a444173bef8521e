#pragma once
// Fields that many screen views share, with their fixed JSON form: small
// enumerations written as one word, nested records in a fixed member order,
// and numbers of a given width (32-bit floats as their shortest text, null
// when not finite). Each view as a whole belongs to its screen.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::ui {

// ---- words

enum class Inbox2BoxWhich : std::uint8_t { Genre, Mood, Descriptors };
enum class SuggestSource : std::uint8_t { Tolvar, Acoustid, Musicbrainz };
enum class Inbox2NodeKind : std::uint8_t { Album, Cd, Track };
enum class GalaxyObjectKind : std::uint8_t { Pulsar, Binary, Comet, Probe };
enum class ControlKind : std::uint8_t { Knob, Switch, Pick };

std::string_view word(Inbox2BoxWhich v);
std::string_view word(SuggestSource v);
std::string_view word(Inbox2NodeKind v);
std::string_view word(GalaxyObjectKind v);
std::string_view word(ControlKind v);

void to_json(nlohmann::ordered_json& j, Inbox2BoxWhich v);
void to_json(nlohmann::ordered_json& j, SuggestSource v);
void to_json(nlohmann::ordered_json& j, Inbox2NodeKind v);
void to_json(nlohmann::ordered_json& j, GalaxyObjectKind v);
void to_json(nlohmann::ordered_json& j, ControlKind v);

// ---- records

// One card of the review wizard (`cards`).
struct WizardCard {
  std::string source;
  std::string size;
  std::uint64_t seed = 0;
};

// A track row of an album of the fixed list (`tracks`).
struct FixedTrackRow {
  std::string key;
  std::int64_t id = 0;
  std::string label, num, name, text, field, field_label, value, proposed, row_value, row_proposed, source, problem;
  bool own = false;
  bool picked = false;
  std::int64_t disc = 0;
  std::string disc_head;
  bool disc_last = false, last_disc = false, song_first = false, song_last = false;
  std::int32_t song_rows = 0;
  bool whole_album = false, no_undo = false;
};

// `suggest`, first form.
struct Suggestion {
  std::string value;
  std::int64_t installs = 0;
};

// `suggest`, second form.
struct SourcedSuggestion {
  std::string value;
  std::int64_t installs = 0;
  SuggestSource source = SuggestSource::Tolvar;
};

// `offer`, when present.
struct PluginOffer {
  std::string plugin;
};

// `download` of first-run setup.
struct ModelDownload {
  std::uint64_t total_mb = 0;
  float progress = 0;
  std::string status, eta;
  bool paused = false, running = false, downloaded = false;
  std::string error, error_body;
};

// One cell of a plugin panel row (`cells`).
struct PanelCell {
  std::int32_t kind = 0;
  std::int32_t style = 0;
  std::string id, text, placeholder;
  float value = 0;
};

// A song row of the Inbox's album and disc groups (`songs`).
struct InboxSongRow {
  std::int64_t id = 0;
  std::string title, file, num, dur;
  std::int32_t step = 0;
  std::int32_t status = 0;
  bool stuck = false;
  std::int32_t idx = 0;
  bool picked = false, can_pick = false;
  std::int32_t disc = 0;
  std::string disc_head;
  bool disc_last = false, last_disc = false, last = false;
  std::string chip;
  std::int32_t more_chips = 0;
};

// One entry of the account view's `problems`.
struct AccountProblem {
  std::string ago, words, full;
};

// The Library track panel's lists.
struct TrackStat {
  std::string v, k;
};
struct TagSourceGroup {
  std::string src;
  std::vector<std::string> tags;
};
struct NearSong {
  std::uint64_t idx = 0;
  std::string title, why, d;
  std::uint16_t hue = 0;
};

// A control of the current visualiser mode; `value` only where the view
// sends the control with its current setting.
struct VisualiserControl {
  std::string id, name;
  ControlKind kind = ControlKind::Knob;
  std::vector<std::string> options;
  float default_value = 0;
  std::optional<float> value;
};

// The galaxy facts card's tag groups.
struct GalaxyTagGroup {
  std::string source;
  std::vector<std::string> tags;
};

void to_json(nlohmann::ordered_json& j, const WizardCard& v);
void to_json(nlohmann::ordered_json& j, const FixedTrackRow& v);
void to_json(nlohmann::ordered_json& j, const Suggestion& v);
void to_json(nlohmann::ordered_json& j, const SourcedSuggestion& v);
void to_json(nlohmann::ordered_json& j, const PluginOffer& v);
void to_json(nlohmann::ordered_json& j, const ModelDownload& v);
void to_json(nlohmann::ordered_json& j, const PanelCell& v);
void to_json(nlohmann::ordered_json& j, const InboxSongRow& v);
void to_json(nlohmann::ordered_json& j, const AccountProblem& v);
void to_json(nlohmann::ordered_json& j, const TrackStat& v);
void to_json(nlohmann::ordered_json& j, const TagSourceGroup& v);
void to_json(nlohmann::ordered_json& j, const NearSong& v);
void to_json(nlohmann::ordered_json& j, const VisualiserControl& v);
void to_json(nlohmann::ordered_json& j, const GalaxyTagGroup& v);

// ---- single fields

// null, or the three axis numbers.
nlohmann::ordered_json graph_axes_json(const std::optional<std::array<std::uint64_t, 3>>& axes);
// null, or {plugin}.
nlohmann::ordered_json offer_json(const std::optional<PluginOffer>& offer);
// f64, null while not finite (`secs_left`).
nlohmann::ordered_json secs_left_json(double secs);

}  // namespace tolvar::ui
