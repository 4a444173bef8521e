#include "base/thread.h"

#include <pthread.h>

namespace tolvar::base {

namespace {
// Linux thread names hold 15 bytes plus the terminator; a longer name makes
// pthread_setname_np fail outright, so it is cut rather than lost.
constexpr std::size_t kKernelNameMax = 15;

thread_local std::string t_name;
}  // namespace

void set_current_thread_name(const std::string& name) {
  t_name = name;
  std::string kernel_name = name.substr(0, kKernelNameMax);
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

const std::string& current_thread_name() { return t_name; }

}  // namespace tolvar::base
