#pragma once
// What the background listening pass reports to the listen screen.

#include <cstdint>
#include <string>
#include <variant>

namespace tolvar::engine::listening {

struct ListenIdle {
  friend bool operator==(const ListenIdle&, const ListenIdle&) = default;
};
struct ListenAsking {
  std::uint64_t count = 0;  // songs waiting
  double secs = 0;          // estimated work
  friend bool operator==(const ListenAsking&, const ListenAsking&) = default;
};
struct ListenListening {
  bool inbox = false;    // the current song lies in the managed folders
  bool getting = false;  // the current song comes from the shared cache
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t left = 0;  // songs still to be heard on this machine
  double secs = 0;         // estimated seconds for them
  friend bool operator==(const ListenListening&, const ListenListening&) = default;
};
struct ListenPaused {
  std::uint64_t count = 0;
  friend bool operator==(const ListenPaused&, const ListenPaused&) = default;
};

using ListenStatus = std::variant<ListenIdle, ListenAsking, ListenListening, ListenPaused>;

// "1,234,567".
std::string grouped(std::uint64_t n);
// "under a minute", "about 59 min", "about 1 h", "about 1 h 10 min".
std::string duration_words(double seconds);

}  // namespace tolvar::engine::listening
