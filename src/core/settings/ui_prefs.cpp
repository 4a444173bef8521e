#include "core/settings/ui_prefs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "core/folders/durable_save.h"
#include "core/settings/settings_sync.h"
#include "core/settings/view_prefs.h"

namespace tolvar::core::settings {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// An integer value taken as signed and cut to 32 bits; none for other kinds.
std::optional<std::int32_t> int32_of(const json& v) {
  if (v.is_number_unsigned()) return static_cast<std::int32_t>(static_cast<std::int64_t>(v.get<std::uint64_t>()));
  if (v.is_number_integer()) return static_cast<std::int32_t>(v.get<std::int64_t>());
  return std::nullopt;
}

UiPrefs decode(const json& obj, std::optional<fs::path> path) {
  UiPrefs p;
  p.path = std::move(path);
  const auto get = [&](const char* key) -> const json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  if (const auto* v = get("title_lang"); v && v->is_string()) {
    const auto& t = v->get_ref<const std::string&>();
    if (t == "original") p.title_lang = TitleLang::original;
    if (t == "both") p.title_lang = TitleLang::both;
  }
  if (const auto* v = get("file_inbox"); v && v->is_boolean()) p.file_inbox = v->get<bool>();
  if (const auto* v = get("start_in")) p.start_in = int32_of(*v).value_or(0) > 0 ? 1 : 0;
  if (const auto* v = get("accent")) p.accent = std::clamp(int32_of(*v).value_or(0), 0, 5);
  if (get("new_inbox_on")) {
    if (const auto* v = get("new_inbox"); v && v->is_boolean()) p.new_inbox = v->get<bool>();
  }
  if (const auto* v = get("musicbrainz"); v && v->is_boolean()) p.musicbrainz = v->get<bool>();
  return p;
}

const char* lang_text(TitleLang l) {
  switch (l) {
    case TitleLang::original:
      return "original";
    case TitleLang::both:
      return "both";
    case TitleLang::english:
      break;
  }
  return "english";
}

}  // namespace

UiPrefs ui_prefs(const std::optional<fs::path>& data_folder) {
  if (!data_folder) return {};
  auto file = *data_folder / "ui.json";
  const auto object = read_prefs_object(file);
  return decode(object, std::move(file));
}

json ui_prefs_to_json(const UiPrefs& p) {
  return json{{"accent", p.accent},           {"file_inbox", p.file_inbox}, {"musicbrainz", p.musicbrainz},
              {"new_inbox", p.new_inbox},     {"new_inbox_on", true},      {"start_in", p.start_in},
              {"title_lang", lang_text(p.title_lang)}};
}

void save_ui_prefs(const UiPrefs& prefs) {
  if (!prefs.path) return;
  const auto now = ui_prefs_to_json(prefs);
  const auto old = ui_prefs_to_json(ui_prefs(prefs.path->parent_path()));
  for (const auto& [key, value] : now.items()) {
    if (key == "new_inbox_on" || key == "musicbrainz" || key == "new_inbox") continue;
    auto it = old.find(key);
    if (it == old.end() || *it != value) settings_sync_note("set:ui", key, value);
  }
  // Written through a temporary file like view.json: a crash mid-write must
  // not leave a torn file that reads as all defaults.
  auto saved = save_prefs_file(*prefs.path, now);
  if (!saved) base::log_line(fmt::format("save {}: {}", base::path_text(*prefs.path), saved.error().chain()));
}

std::optional<fs::path> ui_prefs_path() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return *data / "ui.json";
}

json ui_prefs_map() {
  const auto file = ui_prefs_path();
  if (!file) return json::object();
  return read_prefs_object(*file);
}

}  // namespace tolvar::core::settings
