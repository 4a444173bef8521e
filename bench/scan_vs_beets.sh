#!/usr/bin/env bash
# The scan against beets' import over the same 20,000 tagged 3-second MP3s.
#
# Beets decodes nothing, so the stages that walk, register, read tags and
# store are compared with `beet import -A -C -W -q` (no plugins), and the
# decoding stages (fingerprints, measures) with `fpcalc` run on every core.
# Everything is elapsed (wall) time. The songs are made once, in parallel,
# and kept under $SCAN_BENCH_DIR (default ~/.cache/tolvar-bench/scan_vs_beets).
#
# usage: bench/scan_vs_beets.sh [build folder]   (after `cmake --build build`)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
driver="$build/bench/scan_pass_driver"
songs="${SCAN_BENCH_SONGS:-20000}"
root="${SCAN_BENCH_DIR:-$HOME/.cache/tolvar-bench/scan_vs_beets}"
corpus="$root/corpus-$songs"
cores="$(nproc)"

for tool in sox lame fpcalc beet; do
  command -v "$tool" >/dev/null || { echo "scan_vs_beets: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -x "$driver" ]] || { echo "scan_vs_beets: build $driver first" >&2; exit 1; }

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }

if [[ ! -f "$corpus/.complete" ]]; then
  echo "making $songs songs in $corpus (once)"
  rm -rf "$corpus"
  mkdir -p "$corpus/.tones"
  # A few hundred different tones, each song encoded from one with its own tags.
  seq 0 299 | xargs -P "$cores" -I{} sh -c \
    'sox -n -r 22050 -c 1 "$0/.tones/{}.wav" synth 3 sine $((110 + {} * 7)) sine $((660 + {} * 3)) vol 0.5' "$corpus"
  seq 1 "$songs" | xargs -P "$cores" -n 1 sh -c '
    i=$1; album=$((i / 10)); dir="$0/Artist $((album / 20))/Album $album"
    mkdir -p "$dir"
    lame --quiet -b 96 --tt "Song $i" --ta "Artist $((album / 20))" --tl "Album $album" --tn $((i % 10 + 1)) \
      "$0/.tones/$((i % 300)).wav" "$dir/$(printf %02d $((i % 10 + 1))) Song $i.mp3"' "$corpus"
  rm -rf "$corpus/.tones"
  touch "$corpus/.complete"
fi
files="$(find "$corpus" -name '*.mp3' | wc -l)"
echo "corpus: $files files, $cores cores"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- the scan, offline, into a fresh library
sync
start="$(now)"
"$driver" "$corpus" "$work/tolvar" 2>"$work/scan.log" >/dev/null
scan_s="$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')"
lap() { awk -v step="$1" 'index($0, "perf: scan stage " step " ") { ms += $(NF - 1) } END { print ms / 1000 }' "$work/scan.log"; }
walk_s="$(lap "scan (walk + store)")"
capture_s="$(awk 'index($0, "perf: scan stage capture_") || index($0, "perf: scan stage recapture_") { ms += $(NF - 1) } END { print ms / 1000 }' "$work/scan.log")"
identity_s="$(lap file_identity)"
fingerprint_s="$(lap fingerprint_new)"
measure_s="$(lap measure_missing)"

# ---- beets: walk, read tags, store; no autotagging, copying or writing
mkdir -p "$work/beets"
cat >"$work/beets/config.yaml" <<YAML
directory: $work/beets/music
library: $work/beets/library.db
plugins: []
import:
  copy: no
  move: no
  write: no
  autotag: no
  log: $work/beets/import.log
YAML
start="$(now)"
BEETSDIR="$work/beets" beet import -A -C -W -q "$corpus" >/dev/null 2>&1
beets_s="$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')"
beets_items="$(BEETSDIR="$work/beets" beet stats 2>/dev/null | awk '/^Tracks:/ { print $2 }')"

# ---- fpcalc on every core
start="$(now)"
find "$corpus" -name '*.mp3' -print0 | xargs -0 -P "$cores" -n 64 fpcalc >/dev/null 2>&1 || true
fpcalc_s="$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')"

no_decode_s="$(awk -v a="$walk_s" -v b="$capture_s" -v c="$identity_s" 'BEGIN { print a + b + c }')"
decode_s="$(awk -v a="$fingerprint_s" -v b="$measure_s" 'BEGIN { print a + b }')"

echo
echo "elapsed (wall), $files files"
printf '%-44s %9.2f s %9s files/s\n' "scan, whole pass" "$scan_s" "$(rate "$files" "$scan_s")"
printf '%-44s %9.2f s %9s files/s\n' "  walk + register (scan (walk + store))" "$walk_s" "$(rate "$files" "$walk_s")"
printf '%-44s %9.2f s %9s files/s\n' "  own tags captured (capture_*)" "$capture_s" "$(rate "$files" "$capture_s")"
printf '%-44s %9.2f s %9s files/s\n' "  named from tags (file_identity)" "$identity_s" "$(rate "$files" "$identity_s")"
printf '%-44s %9.2f s %9s files/s\n' "  fingerprints (fingerprint_new)" "$fingerprint_s" "$(rate "$files" "$fingerprint_s")"
printf '%-44s %9.2f s %9s files/s\n' "  measures (measure_missing)" "$measure_s" "$(rate "$files" "$measure_s")"
printf '%-44s %9.2f s %9s files/s\n' "beet import -A -C -W -q (${beets_items:-?} items)" "$beets_s" "$(rate "$files" "$beets_s")"
printf '%-44s %9.2f s %9s files/s\n' "fpcalc on $cores cores" "$fpcalc_s" "$(rate "$files" "$fpcalc_s")"
echo
awk -v t="$no_decode_s" -v b="$beets_s" 'BEGIN { printf "walk, register, tags, store vs beets: %.1fx (goal 20x)\n", (t > 0 ? b / t : 0) }'
awk -v t="$decode_s" -v f="$fpcalc_s" 'BEGIN { printf "decoding stages vs fpcalc on every core: %.2fx (goal 1x)\n", (t > 0 ? f / t : 0) }'
