#pragma once
// Discord presence as start-up and the exit see it. No connection to
// Discord is built yet: presence is off, and a client can't connect.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvar::app {

// What the presence service shows on Discord.
struct PresenceActivity {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::string first;
  std::string second;
  std::string large;
  std::optional<std::string> cover;
  bool listening = false;
};

// One connection to Discord's local presence interface. Each operation
// answers the error's text when it fails.
class PresenceClient {
 public:
  virtual ~PresenceClient() = default;
  virtual std::optional<std::string> connect() = 0;
  virtual std::optional<std::string> set_activity(const PresenceActivity& activity) = 0;
  virtual std::optional<std::string> clear_activity() = 0;
  virtual void close() = 0;
};

// A client for the application id, holding no connection yet.
std::unique_ptr<PresenceClient> make_presence_client(const std::string& application_id);

using PresenceClientFactory = std::unique_ptr<PresenceClient> (*)(const std::string& application_id);

// Keeps the id and the factory for the presence service; true when the
// presence setting is on.
bool start_presence(const std::optional<std::string>& application_id, PresenceClientFactory factory);

// Ends the presence service at exit.
void stop_presence();

}  // namespace tolvar::app
