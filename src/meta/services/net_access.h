#pragma once
// Network access for the Inbox screens, which ask two servers directly: the
// vendor's server and AcoustID. Every other address is refused before
// anything is sent. `NetAccess` is the interface, so that another
// implementation can take the real one's place; `DirectNetAccess` is the real
// one, which may be given a substitute that answers in place of the network.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/services/acoustid.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::services {

// The failure of a GET or POST: the server's unsuccessful status, or any
// other failure with its text.
struct NetError {
  enum class Kind { Status, Other };
  Kind kind = Kind::Other;
  int status = 0;
  std::string text;

  static NetError with_status(int status) { return {Kind::Status, status, {}}; }
  static NetError other(std::string text) { return {Kind::Other, 0, std::move(text)}; }
  friend bool operator==(const NetError&, const NetError&) = default;
};

template <class T>
using NetResult = std::expected<T, NetError>;

class NetAccess {
 public:
  virtual ~NetAccess() = default;
  virtual base::Result<std::vector<AcoustIdMatch>> net_acoustid_lookup(std::string_view client_key,
                                                                       std::string_view fingerprint,
                                                                       double duration_s) const = 0;
  virtual NetResult<nlohmann::json> net_get(const std::string& address) const = 0;
  virtual NetResult<nlohmann::json> net_post_json(const std::string& address, const nlohmann::json& body) const = 0;
  virtual std::optional<std::string> net_server_url() const = 0;
};

// "scheme://authority", lower-cased, as libcurl reads the address; none for
// anything but http and https, or with user information before the host.
std::optional<std::string> split_server_url(std::string_view address);

// Answers (address, body or none) in place of the network.
using NetSubstitute =
    std::function<NetResult<nlohmann::json>(const std::string& address, const nlohmann::json* body)>;

class DirectNetAccess final : public NetAccess {
 public:
  // Both addresses lose surrounding blanks and trailing "/"; a server address
  // with nothing left counts as none.
  DirectNetAccess(std::string_view acoustid_base, std::optional<std::string_view> server_url,
                  NetSubstitute substitute = {});

  base::Result<std::vector<AcoustIdMatch>> net_acoustid_lookup(std::string_view client_key,
                                                               std::string_view fingerprint,
                                                               double duration_s) const override;
  NetResult<nlohmann::json> net_get(const std::string& address) const override;
  NetResult<nlohmann::json> net_post_json(const std::string& address, const nlohmann::json& body) const override;
  std::optional<std::string> net_server_url() const override { return server_url_; }

  const std::string& acoustid_base() const { return acoustid_base_; }

  bool is_allowed_server(std::string_view address) const;
  // Nothing when the address may be asked, else why not.
  std::optional<std::string> request_target_allowed(std::string_view address) const;

 private:
  NetResult<nlohmann::json> send(const std::string& address, const nlohmann::json* body) const;

  std::string acoustid_base_;
  HttpClient client_;
  std::optional<std::string> server_url_;
  NetSubstitute substitute_;
};

}  // namespace tolvar::meta::services
