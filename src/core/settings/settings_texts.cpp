#include "core/settings/settings_texts.h"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "core/analysis/resample.h"
#include "core/models/device_benchmark.h"

namespace tolvar::core::settings {

using json = nlohmann::json;

std::string group_thousands(std::uint64_t count) {
  const auto digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes >= 1'000'000'000ull) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
  const double mb = bytes == 0 ? 0.0 : std::max(static_cast<double>(bytes) / 1e6, 1.0);
  // fmt rounds halves to the even neighbour, as the page expects (2.5 MB shows 2).
  return fmt::format("{:.0f} MB", mb);
}

std::string duration_estimate_text(double seconds) {
  const double m = std::ceil(seconds / 60.0);
  if (!(m >= 5)) return "a few minutes";
  const auto whole = static_cast<std::uint64_t>(m);
  const auto rounded = (whole + 4) / 5 * 5;
  if (rounded < 60) return fmt::format("about {} min", rounded);
  const auto hours = rounded / 60;
  const auto rest = rounded % 60;
  if (rest != 0) return fmt::format("about {} h {} min", hours, rest);
  return fmt::format("about {} h", hours);
}

namespace {
constexpr double kDefaultListenSeconds = 2.4;
constexpr std::size_t kTypicalSongSamples = 5'760'000;  // four minutes at the model's rate
}  // namespace

double listen_seconds_per_song() {
  const auto bench = models::device_benchmark_cached();
  if (!bench) return kDefaultListenSeconds;
  const auto cost = bench->device == models::Device::Gpu ? bench->gpu_s : bench->cpu_s;
  if (!cost) return kDefaultListenSeconds;
  const double share = models::device_share(*bench).share / 100.0;
  return *cost * static_cast<double>(analysis::listen_window_count(kTypicalSongSamples, share));
}

std::string reprocess_note(int mode, std::uint64_t songs) {
  const auto bench = models::device_benchmark_cached();
  const unsigned share = bench ? models::device_share(*bench).share : 25;
  return reprocess_note_text(mode, songs, share, listen_seconds_per_song());
}

std::string reprocess_note_text(int mode, std::uint64_t songs, unsigned share, double seconds_per_song) {
  const auto listening = fmt::format(
      "Listens to every song again, hearing {} % of each, in the background (Library first; you can keep using "
      "Tolvar).",
      share);
  std::string explanation;
  double per_song = seconds_per_song;
  if (mode == 1) {
    explanation = fmt::format("{} Tags aren't looked up again.", listening);
  } else if (mode == 2) {
    explanation = fmt::format("{} Then looks every song up again (tags, names, popularity).", listening);
    per_song += 2;
  } else {
    explanation = "Looks every song up again (tags, names, popularity). The galaxy keeps its sound.";
    per_song = 2;
  }
  const auto count = songs == 1 ? std::string("1 song") : fmt::format("{} songs", group_thousands(songs));
  const auto duration = duration_estimate_text(per_song * static_cast<double>(songs));
  const char* closing = mode == 1 ? "Manual edits are kept."
                                  : "Manual edits are kept. Other devices pause their own reprocessing until this "
                                    "finishes. You can cancel from the progress card.";
  return fmt::format("{} {}: {}. {}", explanation, count, duration, closing);
}

std::string reembed_reply_text(const base::Result<std::uint64_t>& queued) {
  if (!queued) return fmt::format("Re-embed all couldn't start: {}", queued.error().chain());
  if (*queued > 0) {
    return fmt::format("Re-embedding {} songs in the background. Stars move as each one is done.", *queued);
  }
  return "Every song already heard as much as this computer listens to. Nothing to re-embed.";
}

int norm_mode_index(int stored_mode) { return stored_mode == 1 || stored_mode == 2 ? stored_mode : 0; }

nlohmann::ordered_json folder_entry_json(const FolderEntry& entry) {
  nlohmann::ordered_json j;
  j["path"] = entry.path;
  j["gone"] = entry.gone;
  return j;
}

namespace {

// Notes the first key given twice in the top-level object; nlohmann itself
// keeps the last of equal keys without a word.
class DuplicateKeys : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1 && !duplicate && !keys_.insert(k).second) duplicate = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  std::set<std::string> keys_;
};

base::Result<std::optional<std::int64_t>> optional_int(const json& v, const char* name) {
  if (v.is_null()) return std::optional<std::int64_t>();
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
    return std::optional<std::int64_t>(v.get<std::int64_t>());
  }
  return base::fail(fmt::format("invalid type for `{}`, expected an integer or null", name));
}

}  // namespace

base::Result<Cache> parse_listens_cache(std::string_view bytes) {
  // read_json caps size and depth and refuses anything but white space after the value.
  auto doc = base::read_json(bytes);
  if (!doc) return std::unexpected(doc.error());
  Cache c;
  const auto want_string = [](const json& v, const char* name) -> base::Result<std::string> {
    if (!v.is_string()) return base::fail(fmt::format("invalid type for `{}`, expected a string", name));
    return v.get<std::string>();
  };
  const auto want_bool = [](const json& v, const char* name) -> base::Result<bool> {
    if (!v.is_boolean()) return base::fail(fmt::format("invalid type for `{}`, expected a boolean", name));
    return v.get<bool>();
  };
  if (doc->is_array()) {
    if (doc->size() < 5) {
      return base::fail(fmt::format("invalid length {}, expected struct Cache with 5 elements", doc->size()));
    }
    if (doc->size() > 5) return base::fail(fmt::format("invalid length {}, expected 5 elements in sequence", doc->size()));
    const auto& a = *doc;
    auto account = want_string(a[0], "account");
    if (!account) return std::unexpected(account.error());
    auto keep = want_bool(a[1], "keep");
    if (!keep) return std::unexpected(keep.error());
    auto on_since = optional_int(a[2], "on_since");
    if (!on_since) return std::unexpected(on_since.error());
    auto known = want_bool(a[3], "known");
    if (!known) return std::unexpected(known.error());
    auto notice_at = optional_int(a[4], "notice_at");
    if (!notice_at) return std::unexpected(notice_at.error());
    return Cache{*account, *keep, *on_since, *known, *notice_at};
  }
  if (!doc->is_object()) return base::fail("invalid type, expected struct Cache");
  DuplicateKeys dup;
  json::sax_parse(bytes.begin(), bytes.end(), &dup);
  if (dup.duplicate) return base::fail(fmt::format("duplicate field `{}`", *dup.duplicate));
  const auto& o = *doc;
  for (const char* required : {"account", "keep", "known"}) {
    if (!o.contains(required)) return base::fail(fmt::format("missing field `{}`", required));
  }
  auto account = want_string(o["account"], "account");
  if (!account) return std::unexpected(account.error());
  auto keep = want_bool(o["keep"], "keep");
  if (!keep) return std::unexpected(keep.error());
  auto known = want_bool(o["known"], "known");
  if (!known) return std::unexpected(known.error());
  c.account = *account;
  c.keep = *keep;
  c.known = *known;
  for (auto [name, field] : {std::pair{"on_since", &c.on_since}, std::pair{"notice_at", &c.notice_at}}) {
    if (auto it = o.find(name); it != o.end()) {
      auto v = optional_int(*it, name);
      if (!v) return std::unexpected(v.error());
      *field = *v;
    }
  }
  return c;
}

}  // namespace tolvar::core::settings
