#pragma once
// For the tests and benchmarks that drive the real window: evaluating
// scripts in the page from a thread of their own, and the command row
// ("test_report") through which the in-view page (ui/src/inview) reports.
// The program itself never has that row.

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/shell/app_handle.h"
#include "ui/shell/call.h"
#include "ui/shell/router.h"

namespace tolvar::ui::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Evaluates a script in the page and waits for its value as text.
inline std::string page_value(const AppHandlePtr& app, const std::string& script) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  app->evaluate_in_page(script, [done](base::Result<std::string> value) {
    done->set_value(value ? *value : "error: " + value.error().text());
  });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
  return answer.get();
}

// Asks until the answer contains `want`; the last answer either way.
inline std::string wait_for(const AppHandlePtr& app, const std::string& script, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  std::string value;
  while (std::chrono::steady_clock::now() < until) {
    value = page_value(app, script);
    if (value.find(want) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return value;
}

struct PageReports {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<nlohmann::json> bodies;
};

inline PageReports& page_reports() {
  static PageReports reports;
  return reports;
}

inline bool dispatch_test_report(Call call) {
  if (call.name() != "test_report" || call.args() == nullptr) return false;
  {
    std::lock_guard lock(page_reports().lock);
    page_reports().bodies.push_back(*call.args());
  }
  page_reports().arrived.notify_all();
  call.reply_null();
  return true;
}

inline RouteEntry report_route() { return RouteEntry{"test_", dispatch_test_report}; }

// The body of the first report of `kind`; null when none came in time.
inline nlohmann::json wait_for_report(const std::string& kind, std::chrono::seconds patience = kPatience) {
  std::unique_lock lock(page_reports().lock);
  nlohmann::json found;
  page_reports().arrived.wait_for(lock, patience, [&] {
    for (const auto& body : page_reports().bodies) {
      if (body.is_object() && body.value("kind", "") == kind && body.contains("body")) {
        found = body["body"];
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace tolvar::ui::testing
