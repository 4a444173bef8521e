#pragma once
// The scripts the shell itself puts into the page. The content-security
// policy admits no inline script, so they are injected by the web view, not
// written into index.html.

#include <string_view>

namespace tolvar::ui {

// Injected at document start after the boot script: `window.__tolvar_events`,
// which keeps events until someone listens for their name (at most 256 per
// name, the oldest dropped), then hands them over in order
// (`listen(name, handler)` answers a function that stops it). Its source is
// ui/src/receiver/receiver.js, which the page's tests run too.
std::string_view event_receiver_script();

// The body of the function the shell calls for each event, with the
// arguments `name` (text) and `payload` (JSON text). Passed as arguments, a
// payload never becomes part of the script's source.
std::string_view event_delivery_body();

}  // namespace tolvar::ui
