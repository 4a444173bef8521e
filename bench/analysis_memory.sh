#!/usr/bin/env bash
# Memory and wall time of measuring one long song as the library does, under
# GNU time's -v. Without an argument a two-hour 44.1 kHz stereo MP3 is made
# first (about two minutes of encoding).
#
#   bench/analysis_memory.sh [SONG] [BUILD_DIR]
set -euo pipefail

build=${2:-build}
bench="$build/bench/analysis_bench"
[[ -x $bench ]] || { echo "build $bench first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time is missing (Debian package time)" >&2; exit 1; }

song=${1:-}
scratch=
if [[ -z $song ]]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  song="$scratch/two_hours.mp3"
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "sine=f=440:d=7200:sample_rate=44100" \
    -f lavfi -i "anoisesrc=d=7200:c=pink:r=44100:a=0.1" \
    -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" \
    -c:a libmp3lame -b:a 128k "$song"
fi

report=$(mktemp)
trap 'rm -f "$report"; [[ -n $scratch ]] && rm -rf "$scratch"' EXIT
status=0
/usr/bin/time -v -o "$report" "$bench" "--measure-one=$song" || status=$?
grep -E "Elapsed \(wall clock\)|Maximum resident set size|User time|System time" "$report"
exit "$status"
