#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine: installs what the suite needs
# (quick when it is already there), builds, and then runs what was asked for.
#   tools/setup.sh run        build and open the editor on the bundled sample spool
#   tools/setup.sh recorder   build and open the camera recorder
#   tools/setup.sh test       build and run every test
#   tools/setup.sh sanitize   build with AddressSanitizer and UndefinedBehaviorSanitizer
#                             in a second folder and run the engine, batch and editor tests
#   tools/setup.sh tsan       build the threaded parts' tests with ThreadSanitizer in a
#                             third folder and run them
#   tools/setup.sh build      only build
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORDVANE_BUILD_DIR:-$here/build}"
what="${1:-run}"

packages=(
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libavformat-dev libavcodec-dev libavdevice-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev
  fonts-liberation2 xvfb xauth ffmpeg libjpeg-turbo-progs desktop-file-utils dpkg-dev file help2man
  slurm-wlm munge
  chromium
  libcpp-httplib-dev libmosquitto-dev libssl-dev mosquitto openssl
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
elif [ "$what" = tsan ]; then
  build="${ORDVANE_TSAN_BUILD_DIR:-$here/build-tsan}"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDVANE_SANITIZE=thread
  fi
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
  fi
fi
if [ "$what" = sanitize ]; then
  # Only what the sanitized test areas need (tests/CMakeLists.txt names them).
  cmake --build "$build" -j "$jobs" --target sanitized_tests
elif [ "$what" = tsan ]; then
  # Only the threaded parts' tests (ORDVANE_TSAN_TESTS in tests/CMakeLists.txt).
  cmake --build "$build" -j "$jobs" --target tsan_tests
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
  tsan)
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    # A race report fails its test (exit code 66) after it has run. The
    # check covers our code: memory accesses that the libraries built without
    # ThreadSanitizer (FFmpeg, OpenCV and TBB, Qt) make through its hooks are
    # not checked, since those libraries hand buffers between their own
    # threads with atomics it cannot see (FFmpeg's frame and slice threads,
    # reference counts of AVBuffer, cv::Mat and implicitly shared Qt data)
    # and every such hand-over would read as a race. Their locks and thread
    # starts still count, and all of our own accesses are checked.
    export TSAN_OPTIONS="ignore_noninstrumented_modules=1:second_deadlock_stack=1:exitcode=66"
    export QT_QPA_PLATFORM=offscreen
    # Each test case in a process of its own, so that a finding names its
    # test and nothing one test leaves behind reaches the next.
    failed=()
    count=0
    while read -r program; do
      [ -n "$program" ] || continue
      name="$(basename "$program")"
      if ! list="$(cd "$(dirname "$program")" && "$program" --gtest_list_tests </dev/null 2>"$build/tsan.log")"; then
        cat "$build/tsan.log"
        echo "$name: cannot list its tests" >&2
        failed+=("$name")
        continue
      fi
      cases="$(awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' <<<"$list")"
      for case in $cases; do
        count=$((count + 1))
        status=0
        (cd "$(dirname "$program")" && timeout 900 "$program" --gtest_filter="$case" </dev/null >"$build/tsan.log" 2>&1) ||
          status=$?
        if ((status)); then
          cat "$build/tsan.log"
          echo "$name $case: exit status $status" >&2
          failed+=("$case")
        fi
      done
    done <"$build/tsan_tests.txt"
    echo "ThreadSanitizer: $count test cases run, ${#failed[@]} failed"
    if ((${#failed[@]})); then
      echo "Failed under ThreadSanitizer: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  run)
    exec "$build/editor/Ordvane" "$build/sample/sample_spool.avi"
    ;;
  recorder)
    exec "$build/recorder/Tamblet"
    ;;
  *) echo "usage: $0 [run|recorder|test|sanitize|tsan|build]" >&2; exit 2 ;;
esac
