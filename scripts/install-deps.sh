#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already here.
# On a machine that has everything it only asks dpkg, so it costs well under a second.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config ccache
  # libraries
  libsqlite3-dev libfmt-dev nlohmann-json3-dev libicu-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libfftw3-dev libchromaprint-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  sox ffmpeg libchromaprint-tools loudgain hyperfine
  # music-file tags: the tag library, encoders for test fixtures, the bench's yardstick
  libtag1-dev flac lame opus-tools speex python3-mutagen
  # fuzzing (make fuzz)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
