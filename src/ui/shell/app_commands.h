#pragma once
// The shell's own rows of the router: "app_" (start state, staged update,
// restart, About) and "bench_".

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_app(Call call);
bool dispatch_bench(Call call);

}  // namespace tolvar::ui
