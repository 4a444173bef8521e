// Tolvar's entry point: the program runs in app_main; the process then ends
// at once, so that no static destructor races with a thread still at work.

#include "app/app_main.h"
#include "app/exit_sequence.h"
#include "base/stop_signals.h"

namespace {

// Runs before the shared libraries' own initialisers: the web engine's
// starts a thread of its own while it is loaded, and a stop signal that
// thread could take would end the process without its exit steps.
void block_stop_signals_before_libraries(int, char**, char**) { tolvar::base::block_stop_signals(); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const kPreinit)(int, char**, char**) =
    &block_stop_signals_before_libraries;

}  // namespace

int main() {
  tolvar::app::prepare_process();
  tolvar::app::end_process(tolvar::app::app_main());
}
