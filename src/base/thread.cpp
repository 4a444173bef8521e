#include "base/thread.h"

#include <pthread.h>

#include <algorithm>

namespace tolvar::base {

namespace {
// Linux thread names hold 15 bytes plus the terminator; a longer name makes
// pthread_setname_np fail outright, so it is cut rather than lost.
constexpr std::size_t kKernelNameMax = 15;

thread_local std::string t_name;
// Plain bytes in static TLS: safe to read from a signal handler.
thread_local char t_name_raw[64];
}  // namespace

void set_current_thread_name(const std::string& name) {
  t_name = name;
  const std::size_t n = std::min(name.size(), sizeof t_name_raw - 1);
  name.copy(t_name_raw, n);
  t_name_raw[n] = '\0';
  std::string kernel_name = name.substr(0, kKernelNameMax);
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

const std::string& current_thread_name() { return t_name; }

const char* current_thread_name_signal_safe() { return t_name_raw; }

}  // namespace tolvar::base
