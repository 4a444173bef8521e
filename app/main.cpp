// Tolvar's entry point: the program runs in app_main; the process then ends
// at once, so that no static destructor races with a thread still at work.

#include "app/app_main.h"
#include "app/exit_sequence.h"

int main() {
  tolvar::app::prepare_process();
  tolvar::app::end_process(tolvar::app::app_main());
}
