#!/bin/sh
# The front end's two timings in the real window, each under a virtual X
# server of its own:
#   - launch to first paint: the program started with a fresh data folder,
#     timed from launch until its log says "first paint" (five runs);
#   - scrolling a 50,000-row virtual list (bench/ui_scroll_bench.cpp),
#     with WebKit's compositing on and off.
# Usage: bench/ui_bench.sh [build folder]   (default: build)
set -eu
build=${1:-build}
program="$build/app/tolvar"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }

first_paint() {
  data=$(mktemp -d "${TMPDIR:-/tmp}/tolvar-paint-bench.XXXXXX")
  start=$(date +%s%N)
  TOLVAR_DATA="$data" TOLVAR_STARTUP_TRACE=1 TOLVAR_NO_LOOKUPS=1 NO_AT_BRIDGE=1 \
    xvfb-run -a -s '-screen 0 1920x1200x24' sh -c 'echo $$ > "$0/pid"; exec "$1"' "$data" "$program" \
    >/dev/null 2>&1 &
  runner=$!
  waited=0
  while ! grep -q "first paint" "$data/tolvar.log" 2>/dev/null; do
    sleep 0.005
    waited=$((waited + 1))
    [ $waited -lt 6000 ] || { echo "no first paint within 30 s" >&2; break; }
  done
  end=$(date +%s%N)
  mark=$(grep -o "startup +[0-9]* ms: first paint" "$data/tolvar.log" 2>/dev/null | head -1)
  echo "launch to first paint: $(( (end - start) / 1000000 )) ms wall ($mark, counted from the first mark)"
  # The program closes its window on SIGTERM; xvfb-run then ends.
  [ -s "$data/pid" ] && kill -TERM "$(cat "$data/pid")" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  rm -rf "$data"
}

for _ in 1 2 3 4 5; do first_paint; done
# Xvfb has no GPU: WebKit's accelerated compositing then runs on a software
# GL, which is slower than drawing without it; both are shown.
echo "compositing on (the default):"
NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 1920x1200x24' "$build/bench/ui_scroll_bench"
echo "compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1):"
WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 1920x1200x24' "$build/bench/ui_scroll_bench"
echo "the Library shelf of 50,000 albums (rest of the shelf, scrolling):"
NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 1920x1200x24' "$build/bench/library_view_bench"
