#pragma once
// Threads carry their names, so that logs, crash reports and debuggers can
// tell "store" from "store-edit".

#include <cxxabi.h>

#include <functional>
#include <source_location>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tolvar::base {

// Names the calling thread (the kernel keeps the first 15 bytes).
void set_current_thread_name(const std::string& name);
// The calling thread's name as set above; empty when it has none.
const std::string& current_thread_name();
// The same name, as a plain buffer that a signal handler may read.
const char* current_thread_name_signal_safe();

namespace detail {
// Writes the crash report for the failure being handled (crash_report.h).
void report_thread_failure(std::source_location where) noexcept;
}  // namespace detail

// Starts `f(args…)` on a new jthread named `name`. As with std::jthread, a
// callable that takes a std::stop_token first is given the thread's token.
// A failure that escapes `f` is written as a crash report and ends only this
// thread, never the whole program.
template <class F, class... Args>
std::jthread spawn_named(std::string name, F&& f, Args&&... args) {
  // The wrapper always takes the token, so jthread always passes it; whether
  // `f` sees it is decided here, by the same rule jthread itself uses.
  return std::jthread(
      [name = std::move(name), f = std::forward<F>(f)](std::stop_token token, std::decay_t<Args>... a) mutable {
        set_current_thread_name(name);
        try {
          if constexpr (std::is_invocable_v<std::decay_t<F>, std::stop_token, std::decay_t<Args>...>) {
            std::invoke(std::move(f), std::move(token), std::move(a)...);
          } else {
            std::invoke(std::move(f), std::move(a)...);
          }
        } catch (const abi::__forced_unwind&) {
          throw;  // thread cancellation must unwind all the way
        } catch (...) {
          detail::report_thread_failure(std::source_location::current());
        }
      },
      std::forward<Args>(args)...);
}

}  // namespace tolvar::base
