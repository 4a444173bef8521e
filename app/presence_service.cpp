#include "app/presence_service.h"

#include <mutex>

namespace tolvar::app {

namespace {

constexpr const char* kNoTransport = "Discord presence isn't part of this build yet";

class UnconnectedClient final : public PresenceClient {
 public:
  explicit UnconnectedClient(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> connect() override { return kNoTransport; }
  std::optional<std::string> set_activity(const PresenceActivity&) override { return kNoTransport; }
  std::optional<std::string> clear_activity() override { return kNoTransport; }
  void close() override {}

 private:
  std::string id_;
};

struct PresenceService {
  std::mutex lock;
  std::optional<std::string> application_id;
  PresenceClientFactory factory = nullptr;
};
PresenceService& service() {
  static auto* const s = new PresenceService;
  return *s;
}

}  // namespace

std::unique_ptr<PresenceClient> make_presence_client(const std::string& application_id) {
  return std::make_unique<UnconnectedClient>(application_id);
}

bool start_presence(const std::optional<std::string>& application_id, PresenceClientFactory factory) {
  auto& s = service();
  std::lock_guard lock(s.lock);
  s.application_id = application_id;
  s.factory = factory;
  // There is no presence setting to turn on yet.
  return false;
}

void stop_presence() {
  auto& s = service();
  std::lock_guard lock(s.lock);
  s.factory = nullptr;
}

}  // namespace tolvar::app
