#pragma once
// Fake online services for tests: a cpp-httplib server on 127.0.0.1 with a
// port the system picks, so test processes can run side by side, plus a
// paced-fetch fixture whose clock and sleep are fakes, so that pacing and
// back-off cost no real time.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/clock.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::testing {

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // What the server was asked, in order of arrival.
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::string user_agent;
    std::string accept;
    std::string content_type;
    std::string body;
    std::string authorization;
    std::string install;  // X-Tolvar-Install
    std::string secret;   // X-Tolvar-Secret
  };

  explicit FakeServer(Handler handler) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(lock_);
        seen_.push_back({req.method, req.target, req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                         req.get_header_value("Content-Type"), req.body, req.get_header_value("Authorization"),
                         req.get_header_value("X-Tolvar-Install"), req.get_header_value("X-Tolvar-Secret")});
      }
      handler_(req, res);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      ADD_FAILURE() << "the fake server could not bind 127.0.0.1";
      return;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so a server that is
    // dropped at once would never end; wait for the loop.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<Seen> seen() const {
    std::lock_guard lock(lock_);
    return seen_;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.target);
    return out;
  }
  std::size_t hits() const {
    std::lock_guard lock(lock_);
    return seen_.size();
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
};

inline void answer_json(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Installs a fake program clock and a fake sleep for the pacing: a sleep moves
// the clock forward to its end and is remembered as its length. Every test
// starts with an empty pacing table.
class PacedFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::reset_pacing_for_test();
    services::set_pacing_sleep_for_test([this](std::chrono::steady_clock::time_point until) {
      std::lock_guard lock(sleep_lock_);
      const auto now = clock_.steady_now();
      sleeps_.push_back(until - now);
      if (advance_on_sleep_ && until > now) clock_.advance(until - now);
    });
  }
  void TearDown() override {
    services::set_pacing_sleep_for_test({});
    services::reset_pacing_for_test();
  }

  std::vector<std::chrono::nanoseconds> sleeps() {
    std::lock_guard lock(sleep_lock_);
    return sleeps_;
  }

  base::FakeClock clock_{std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50)};
  base::ScopedClock scoped_clock_{clock_};
  // Tests that ask from several threads keep the clock still instead.
  bool advance_on_sleep_ = true;

 private:
  std::mutex sleep_lock_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// Sets a process environment variable for one test and puts it back after.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tolvar::meta::testing
