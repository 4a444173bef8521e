#include "ui/shell/view_fields.h"

#include <nlohmann/json.hpp>

#include "base/json_number.h"

namespace tolvar::ui {

using nlohmann::ordered_json;

std::string_view word(Inbox2BoxWhich v) {
  switch (v) {
    case Inbox2BoxWhich::Genre: return "genre";
    case Inbox2BoxWhich::Mood: return "mood";
    case Inbox2BoxWhich::Descriptors: return "descriptors";
  }
  return "genre";
}

std::string_view word(SuggestSource v) {
  switch (v) {
    case SuggestSource::Tolvar: return "tolvar";
    case SuggestSource::Acoustid: return "acoustid";
    case SuggestSource::Musicbrainz: return "musicbrainz";
  }
  return "tolvar";
}

std::string_view word(Inbox2NodeKind v) {
  switch (v) {
    case Inbox2NodeKind::Album: return "album";
    case Inbox2NodeKind::Cd: return "cd";
    case Inbox2NodeKind::Track: return "track";
  }
  return "album";
}

std::string_view word(GalaxyObjectKind v) {
  switch (v) {
    case GalaxyObjectKind::Pulsar: return "pulsar";
    case GalaxyObjectKind::Binary: return "binary";
    case GalaxyObjectKind::Comet: return "comet";
    case GalaxyObjectKind::Probe: return "probe";
  }
  return "pulsar";
}

std::string_view word(ControlKind v) {
  switch (v) {
    case ControlKind::Knob: return "knob";
    case ControlKind::Switch: return "switch";
    case ControlKind::Pick: return "pick";
  }
  return "knob";
}

void to_json(ordered_json& j, Inbox2BoxWhich v) { j = word(v); }
void to_json(ordered_json& j, SuggestSource v) { j = word(v); }
void to_json(ordered_json& j, Inbox2NodeKind v) { j = word(v); }
void to_json(ordered_json& j, GalaxyObjectKind v) { j = word(v); }
void to_json(ordered_json& j, ControlKind v) { j = word(v); }

void to_json(ordered_json& j, const WizardCard& v) {
  j = ordered_json::object();
  j["source"] = v.source;
  j["size"] = v.size;
  j["seed"] = v.seed;
}

void to_json(ordered_json& j, const FixedTrackRow& v) {
  j = ordered_json::object();
  j["key"] = v.key;
  j["id"] = v.id;
  j["label"] = v.label;
  j["num"] = v.num;
  j["name"] = v.name;
  j["text"] = v.text;
  j["field"] = v.field;
  j["field_label"] = v.field_label;
  j["value"] = v.value;
  j["proposed"] = v.proposed;
  j["row_value"] = v.row_value;
  j["row_proposed"] = v.row_proposed;
  j["source"] = v.source;
  j["problem"] = v.problem;
  j["own"] = v.own;
  j["picked"] = v.picked;
  j["disc"] = v.disc;
  j["disc_head"] = v.disc_head;
  j["disc_last"] = v.disc_last;
  j["last_disc"] = v.last_disc;
  j["song_first"] = v.song_first;
  j["song_last"] = v.song_last;
  j["song_rows"] = v.song_rows;
  j["whole_album"] = v.whole_album;
  j["no_undo"] = v.no_undo;
}

void to_json(ordered_json& j, const Suggestion& v) {
  j = ordered_json::object();
  j["value"] = v.value;
  j["installs"] = v.installs;
}

void to_json(ordered_json& j, const SourcedSuggestion& v) {
  j = ordered_json::object();
  j["value"] = v.value;
  j["installs"] = v.installs;
  j["source"] = v.source;
}

void to_json(ordered_json& j, const PluginOffer& v) {
  j = ordered_json::object();
  j["plugin"] = v.plugin;
}

void to_json(ordered_json& j, const ModelDownload& v) {
  j = ordered_json::object();
  j["total_mb"] = v.total_mb;
  j["progress"] = base::ordered_json_f32(v.progress);
  j["status"] = v.status;
  j["eta"] = v.eta;
  j["paused"] = v.paused;
  j["running"] = v.running;
  j["downloaded"] = v.downloaded;
  j["error"] = v.error;
  j["error_body"] = v.error_body;
}

void to_json(ordered_json& j, const PanelCell& v) {
  j = ordered_json::object();
  j["kind"] = v.kind;
  j["style"] = v.style;
  j["id"] = v.id;
  j["text"] = v.text;
  j["placeholder"] = v.placeholder;
  j["value"] = base::ordered_json_f32(v.value);
}

void to_json(ordered_json& j, const InboxSongRow& v) {
  j = ordered_json::object();
  j["id"] = v.id;
  j["title"] = v.title;
  j["file"] = v.file;
  j["num"] = v.num;
  j["dur"] = v.dur;
  j["step"] = v.step;
  j["status"] = v.status;
  j["stuck"] = v.stuck;
  j["idx"] = v.idx;
  j["picked"] = v.picked;
  j["can_pick"] = v.can_pick;
  j["disc"] = v.disc;
  j["disc_head"] = v.disc_head;
  j["disc_last"] = v.disc_last;
  j["last_disc"] = v.last_disc;
  j["last"] = v.last;
  j["chip"] = v.chip;
  j["more_chips"] = v.more_chips;
}

void to_json(ordered_json& j, const AccountProblem& v) {
  j = ordered_json::object();
  j["ago"] = v.ago;
  j["words"] = v.words;
  j["full"] = v.full;
}

void to_json(ordered_json& j, const TrackStat& v) {
  j = ordered_json::object();
  j["v"] = v.v;
  j["k"] = v.k;
}

void to_json(ordered_json& j, const TagSourceGroup& v) {
  j = ordered_json::object();
  j["src"] = v.src;
  j["tags"] = v.tags;
}

void to_json(ordered_json& j, const NearSong& v) {
  j = ordered_json::object();
  j["idx"] = v.idx;
  j["title"] = v.title;
  j["why"] = v.why;
  j["d"] = v.d;
  j["hue"] = v.hue;
}

void to_json(ordered_json& j, const VisualiserControl& v) {
  j = ordered_json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["options"] = v.options;
  j["default"] = base::ordered_json_f32(v.default_value);
  if (v.value) j["value"] = base::ordered_json_f32(*v.value);
}

void to_json(ordered_json& j, const GalaxyTagGroup& v) {
  j = ordered_json::object();
  j["source"] = v.source;
  j["tags"] = v.tags;
}

ordered_json graph_axes_json(const std::optional<std::array<std::uint64_t, 3>>& axes) {
  if (!axes) return nullptr;
  return ordered_json::array({(*axes)[0], (*axes)[1], (*axes)[2]});
}

ordered_json offer_json(const std::optional<PluginOffer>& offer) {
  if (!offer) return nullptr;
  return *offer;
}

ordered_json secs_left_json(double secs) { return base::ordered_json_f64(secs); }

}  // namespace tolvar::ui
