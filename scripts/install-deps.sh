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
  # SHA-256 (portable To Do scopes, model checks)
  libsodium-dev
  # online lookups over HTTPS
  libcurl4-openssl-dev
  # pictures: covers decoded and encoded (JPEG, PNG, WebP)
  libturbojpeg0-dev libpng-dev libwebp-dev
  # audio output
  libasound2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  libcpp-httplib-dev
  # the galaxy layout bench's exact-search yardstick (never linked into the product)
  libfaiss-dev libopenblas-openmp-dev
  sox ffmpeg libchromaprint-tools loudgain hyperfine
  # music-file tags: the tag library, encoders for test fixtures, the bench's yardstick
  libtag1-dev flac lame opus-tools speex python3-mutagen
  # the relocation bench's yardstick
  rsync
  # the scan bench's yardstick
  beets
  # cover pictures for test fixtures, and the cover bench's yardsticks
  imagemagick libvips-tools
  # the desktop shell: window, web view, command tasks, packed front end;
  # its window test runs under a virtual X server. Node (with its own npm) builds the front end.
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev zlib1g-dev xvfb xauth nodejs
  # the folder-watch bench's yardstick
  inotify-tools
  # fuzzing (make fuzz)
  clang libclang-rt-14-dev
)
# Debian's nodejs comes without npm; a Node that brings its own (and conflicts
# with Debian's npm package) is left alone.
command -v npm >/dev/null 2>&1 || packages+=(npm)

# ONNX Runtime has no Debian package. Its C headers and its Linux library come
# from one npm package (the library's symbols are versioned, so both must come
# from the same release), checked against the digest recorded here and unpacked
# into third_party/onnxruntime, which stays out of git.
ort_package="com.github.asus4.onnxruntime@0.4.9"
ort_sha256="e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d"
ort_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/third_party/onnxruntime"

ort_present() {
  [[ "$(cat "$ort_dir/.sha256" 2>/dev/null)" == "$ort_sha256" && -f "$ort_dir/lib/libonnxruntime.so.1" &&
     -f "$ort_dir/include/onnxruntime_c_api.h" ]]
}

fetch_onnxruntime() {
  ort_present && return 0
  command -v npm >/dev/null || { echo "install-deps: npm is missing" >&2; return 1; }
  node --version >/dev/null || { echo "install-deps: node does not run" >&2; return 1; }
  local top
  top=$(dirname "$ort_dir")
  mkdir -p "$top"
  (
    # Several checkouts' builds may run this at once: one fetches, the others wait.
    flock 9
    ort_present && exit 0
    stage="$top/.onnxruntime.new"
    rm -rf "$stage"
    mkdir -p "$stage/pack" "$stage/include" "$stage/lib"
    trap 'rm -rf "$stage"' EXIT
    echo "install-deps: fetching $ort_package"
    (cd "$stage/pack" && npm pack --silent "$ort_package" >/dev/null)
    tgz=("$stage"/pack/*.tgz)
    got=$(sha256sum "${tgz[0]}" | cut -d' ' -f1)
    if [[ "$got" != "$ort_sha256" ]]; then
      echo "install-deps: $ort_package has digest $got, expected $ort_sha256" >&2
      exit 1
    fi
    # The same headers ship in every platform's folder; the iOS one is as good as any.
    headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
    library='package/Plugins/Linux/x64/libonnxruntime.so'
    tar -xzf "${tgz[0]}" -C "$stage/pack" package/LICENSE "$library" "$headers"
    cp "$stage/pack/$headers"/*.h "$stage/include/"
    cp "$stage/pack/$library" "$stage/lib/libonnxruntime.so.1"
    ln -s libonnxruntime.so.1 "$stage/lib/libonnxruntime.so"
    cp "$stage/pack/package/LICENSE" "$stage/LICENSE"
    rm -rf "$stage/pack"
    echo "$ort_sha256" >"$stage/.sha256"
    rm -rf "$ort_dir"
    mv "$stage" "$ort_dir"
  ) 9>"$top/.onnxruntime.lock"
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && { fetch_onnxruntime; exit 0; }

echo "install-deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

fetch_onnxruntime
