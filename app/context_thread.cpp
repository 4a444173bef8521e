#include "app/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "app/exit_sequence.h"
#include "base/crash_report.h"
#include "base/thread.h"

namespace tolvar::app {

namespace {

struct BigStackRun {
  const std::function<void()>* body = nullptr;
  bool failed = false;
};

void* big_stack_main(void* arg) {
  auto* run = static_cast<BigStackRun*>(arg);
  base::set_current_thread_name("context");
  try {
    (*run->body)();
  } catch (...) {
    base::report_current_exception();
    run->failed = true;
  }
  return nullptr;
}

}  // namespace

bool run_with_big_stack(const std::function<void()>& body) {
  BigStackRun run{&body, false};
  pthread_attr_t attr;
  pthread_t thread;
  bool made = ::pthread_attr_init(&attr) == 0;
  if (made) {
    made = ::pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
           ::pthread_create(&thread, &attr, big_stack_main, &run) == 0;
    ::pthread_attr_destroy(&attr);
  }
  if (!made) throw std::runtime_error("unable to create thread with 8MiB stack");
  ::pthread_join(thread, nullptr);
  return !run.failed;
}

ui::GeneratedContext build_generated_context(const std::function<ui::GeneratedContext()>& make) {
  std::optional<ui::GeneratedContext> context;
  if (!run_with_big_stack([&] { context.emplace(make()); })) {
    std::fputs("tolvar: the generated application context failed while it was being created\n", stderr);
    end_process(101);
  }
  return std::move(*context);
}

}  // namespace tolvar::app
