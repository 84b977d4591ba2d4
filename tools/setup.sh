#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine: installs what the suite needs
# (quick when it is already there), builds, and then runs what was asked for.
#   tools/setup.sh run        build and open the editor on the bundled sample spool
#   tools/setup.sh recorder   build and open the camera recorder
#   tools/setup.sh test       build and run every test
#   tools/setup.sh sanitize   build with AddressSanitizer and UndefinedBehaviorSanitizer
#                             in a second folder and run the engine, batch and editor tests
#   tools/setup.sh build      only build
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORDVANE_BUILD_DIR:-$here/build}"
what="${1:-run}"

packages=(
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libavformat-dev libavcodec-dev libavdevice-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev
  libgtest-dev libgmock-dev
  fonts-liberation2 xvfb xauth ffmpeg desktop-file-utils dpkg-dev file
  slurm-wlm munge
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
export CCACHE_BASEDIR="$here" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_NOHASHDIR=1
if [ "$what" = sanitize ]; then
  build="${ORDVANE_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDVANE_SANITIZE=address,undefined
  fi
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
  fi
fi
if [ "$what" = sanitize ]; then
  # Only what the sanitized test areas need (tests/CMakeLists.txt names them).
  cmake --build "$build" -j "$jobs" --target sanitized_tests
else
  cmake --build "$build" -j "$jobs"
fi

case "$what" in
  build) ;;
  test)
    cd "$build"
    # Qt wants a private runtime folder; CI machines have none.
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  sanitize)
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    # Any finding ends the test with an error; leaks are findings too.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    for area in engine batch shell editor tools; do  # as ORDVANE_SANITIZED_TEST_AREAS
      (cd "$build/tests/$area" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900)
    done
    ;;
  run)
    exec "$build/editor/Ordvane" "$build/sample/sample_spool.avi"
    ;;
  recorder)
    exec "$build/recorder/Tamblet"
    ;;
  *) echo "usage: $0 [run|recorder|test|sanitize|build]" >&2; exit 2 ;;
esac
