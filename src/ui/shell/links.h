#pragma once
// Web addresses handed to the desktop's browser, and the About screen's
// credits, which are opened that way.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace tolvar::ui {

struct Credit {
  std::string_view n;
  std::string_view what;
  std::string_view lic;
  std::string_view url;
};

inline constexpr std::size_t kCreditCount = 18;
const Credit& credit_row(std::size_t index);
// {"lic","n","url","what"}: members by name.
nlohmann::json credit_json(std::size_t index);

// Starts `xdg-open` with the address as its one argument (no shell) and
// forgets it. Only http(s) addresses: else "That isn't a web address."; a
// program that can't be started gives "Couldn't open the browser: {}".
// `area` labels the log lines.
base::Result<void> open_in_browser(std::string_view address, std::string_view area);

// Starts `xdg-open` with the folder as its one argument (no shell) and
// forgets it; "Couldn't open the folder: {}" when it can't be started.
base::Result<void> open_folder(const std::string& path, std::string_view area);

// Opens a credit's address; "not a credit" for another index. With
// `no_open` it only logs that links are switched off.
base::Result<void> open_link(std::size_t index, bool no_open);

// Whether TOLVAR_NO_OPEN_LINKS switches links off: only the value "1" does.
bool links_switched_off();

namespace detail {
// Tests only: the program started in place of xdg-open (empty: xdg-open,
// found on PATH).
void set_browser_program_for_test(std::string program);
}  // namespace detail

}  // namespace tolvar::ui
