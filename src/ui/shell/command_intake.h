#pragma once
// How a command request from the page becomes a `Call`, apart from GTK so
// it can be tested alone. It goes in two steps:
// - `screen_command`, on the window's thread, looks only at the request's
//   head: calls from views or pages that aren't ours are refused there,
//   before their bodies are read, and a CORS preflight is answered;
// - `read_command`, inside a task of the command run time, reads the body
//   (never more than the cap allows) and parses it within the size and
//   depth caps, so no page can stall or crash the window's thread.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "ui/shell/call.h"

namespace tolvar::ui {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kPageOrigin = "tolvar://localhost";
// A JSON body beyond this is refused unread; the argument objects are small.
inline constexpr std::size_t kCommandJsonMaxBytes = 16u << 20;
inline constexpr int kCommandJsonMaxDepth = 64;
// Files and pictures sent as raw bytes.
inline constexpr std::size_t kCommandRawMaxBytes = 64u << 20;

// What the shell knows of a request before reading its body.
struct CommandHead {
  // The sending view's window label; empty when the view isn't one of ours.
  std::string window;
  // The address of the page the sending view shows.
  std::string page_uri;
  std::string method;
  // The request path as it came, percent-escaped ("/app_state").
  std::string path;
  // The Content-Type header, parameters included; empty when absent.
  std::string content_type;
  HeaderList headers;
};

// An answer the shell sends as it stands.
struct DirectReply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  HeaderList headers;
  friend bool operator==(const DirectReply&, const DirectReply&) = default;
};

// The head passed: the call's name, decoded from the path.
struct Accepted {
  std::string name;
};

using Screening = std::variant<DirectReply, Accepted>;

Screening screen_command(const CommandHead& head);

// Reads at most `limit` bytes of the body; a longer body yields `limit` + 1.
using BodyReader = std::function<base::Result<std::string>(std::size_t limit)>;

// The parsed arguments: a JSON value, or raw bytes with the request's headers.
struct CommandArgs {
  std::variant<nlohmann::json, RawBody> value;
};

// The arguments of an accepted call, or the text the page is refused with.
base::Result<CommandArgs> read_command(const CommandHead& head, const std::string& name, const BodyReader& read);

// The headers every answer to a command carries.
const HeaderList& command_reply_headers();

// True when `uri` is a page of the packaged front end.
bool is_our_page(std::string_view uri);

}  // namespace tolvar::ui
