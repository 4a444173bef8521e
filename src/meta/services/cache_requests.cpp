#include "meta/services/cache_requests.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kBatchChunk = 500;

Headers install_headers(const CacheClient& cache) {
  return {{"X-Tolvar-Install", cache.install_id},
          {"X-Tolvar-Secret", cache.secret},
          {"Content-Type", "application/json; charset=utf-8"}};
}

std::string endpoint(const CacheClient& cache, std::string_view path) {
  std::string_view base = cache.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}", base, path);
}

// The body as JSON text with line breaks and a two-space indent; floats that
// aren't finite go out as null.
std::string body_text(const json& body) { return body.dump(2, ' ', false, json::error_handler_t::replace); }

base::Result<std::string> send(const std::string& address, const Headers& headers, const std::string& body,
                               std::chrono::milliseconds timeout = 0ms) {
  TRY(lookups_blocked(address));
  HttpAgent agent;
  agent.timeout = timeout;
  // A redirect would take the install's secret along.
  agent.follow_redirects = false;
  return agent.post(address, headers, body);
}

base::Result<json> read_answer(const std::string& address, const std::string& text) {
  auto value = base::read_json(text);
  if (!value) return std::unexpected(answer_error(address, value.error()));
  return std::move(*value);
}

std::optional<VectorSummary> summary_of(const json& v) {
  const json* mbid = nullptr;
  const json* coverage = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("mbid"); it != v.end()) mbid = &*it;
    if (auto it = v.find("coverage"); it != v.end()) coverage = &*it;
  } else if (v.is_array() && v.size() >= 2) {
    mbid = &v[0];
    coverage = &v[1];
  }
  if (mbid == nullptr || !mbid->is_string() || coverage == nullptr) return std::nullopt;
  auto c = base::json_int(*coverage);
  if (!c) return std::nullopt;
  return VectorSummary{mbid->get<std::string>(), *c};
}

struct Flags {
  std::shared_mutex lock;
  std::vector<std::string> off;
};

Flags& flags() {
  static Flags f;
  return f;
}

}  // namespace

json handsoff_json(const HandsoffPayload& p) {
  json who = json::object();
  auto opt = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  who["title"] = opt(p.who.title);
  who["artist"] = opt(p.who.artist);
  who["album"] = opt(p.who.album);
  who["album_artist"] = opt(p.who.album_artist);
  who["track_no"] = p.who.track_no ? json(*p.who.track_no) : json(nullptr);
  json tags = json::array();
  for (const auto& t : p.tags) tags.push_back(json::array({t.source, t.kind, t.level, t.name, t.weight}));
  json fields = json::array();
  for (const auto& f : p.fields) fields.push_back(json::array({f.source, f.level, f.field, f.value}));
  json body = {{"fingerprint", p.fingerprint}, {"duration_s", p.duration_s}, {"model_id", p.model_id},
               {"preproc", p.preproc},         {"vector", p.vector}};
  if (p.coverage) body["coverage"] = std::clamp<std::int64_t>(*p.coverage, 0, 100);
  body["who"] = std::move(who);
  body["tags"] = std::move(tags);
  body["fields"] = std::move(fields);
  return body;
}

base::Result<VectorEntry> post_vector(const CacheClient& cache, std::string_view mbid, std::string_view model_id,
                                      std::string_view preproc, const std::vector<float>& vector,
                                      std::optional<std::int64_t> coverage) {
  pause_for(500ms);
  json body = {{"mbid", mbid}, {"model_id", model_id}, {"preproc", preproc}, {"vector", vector}};
  if (coverage) body["coverage"] = std::clamp<std::int64_t>(*coverage, 0, 100);
  const std::string address = endpoint(cache, "/v1/vectors");
  const std::string text = TRY(send(address, install_headers(cache), body_text(body)));
  const json answer = TRY(read_answer(address, text));
  const json* status = nullptr;
  const json* flagged = nullptr;
  if (answer.is_object()) {
    if (auto it = answer.find("status"); it != answer.end()) status = &*it;
    if (auto it = answer.find("flagged"); it != answer.end()) flagged = &*it;
  } else if (answer.is_array() && !answer.empty()) {
    status = &answer[0];
    if (answer.size() > 5) flagged = &answer[5];
  }
  if (status == nullptr || !status->is_string()) {
    return base::fail(fmt::format("the answer from {} is not a cache entry", endpoint(cache, "/v1/vectors")));
  }
  return VectorEntry{status->get<std::string>(), flagged != nullptr && flagged->is_boolean() && flagged->get<bool>()};
}

base::Result<void> post_handsoff(const CacheClient& cache, const HandsoffPayload& payload) {
  pause_for(500ms);
  TRY(send(endpoint(cache, "/v1/handsoff"), install_headers(cache), body_text(handsoff_json(payload))));
  return {};
}

base::Result<std::vector<VectorSummary>> post_vectors_batch(const CacheClient& cache, std::string_view model_id,
                                                            std::string_view preproc,
                                                            const std::vector<std::string>& mbids) {
  std::vector<VectorSummary> out;
  const std::string address = endpoint(cache, "/v1/vectors/batch");
  const Headers headers{{"Content-Type", "application/json; charset=utf-8"}};
  for (std::size_t start = 0; start < mbids.size(); start += kBatchChunk) {
    pause_for(500ms);
    const std::size_t end = std::min(mbids.size(), start + kBatchChunk);
    const json body = {{"model_id", model_id},
                       {"preproc", preproc},
                       {"mbids", std::vector<std::string>(mbids.begin() + start, mbids.begin() + end)}};
    auto text = send(address, headers, body_text(body), 15s);
    if (!text) {
      if (http_status(text.error()) == 404) return out;
      return std::unexpected(std::move(text).error());
    }
    const json answer = TRY(read_answer(address, *text));
    if (!answer.is_array()) return base::fail(fmt::format("the answer from {} is not a list", address));
    for (const auto& entry : answer) {
      auto summary = summary_of(entry);
      if (!summary) return base::fail(fmt::format("the answer from {} holds an entry that can't be read", address));
      out.push_back(std::move(*summary));
    }
  }
  return out;
}

bool server_flag_allows(std::string_view feature) {
  std::shared_lock lock(flags().lock);
  return std::find(flags().off.begin(), flags().off.end(), feature) == flags().off.end();
}

void apply_server_flags(const std::vector<std::pair<std::string, bool>>& given) {
  std::vector<std::string> off;
  for (const auto& [name, on] : given) {
    if (!on) off.push_back(name);
  }
  std::sort(off.begin(), off.end());
  std::unique_lock lock(flags().lock);
  flags().off = std::move(off);
}

}  // namespace tolvar::meta::services
