#!/bin/sh
# Installs what the build needs, builds, and then runs the program or the tests.
#
#   ./build.sh run [ARGS...]     build vesk (release preset) and run it with ARGS
#   ./build.sh test [PRESET]     build PRESET (release by default) and run the whole suite
#   ./build.sh build [PRESET]    build everything, tests included
#   ./build.sh bench [ARGS...]   build the release preset and run the benchmarks,
#                                three repetitions each, with ARGS for vesk_bench
#   ./build.sh package           build the Debian package (build/package/vesk_*.deb)
#   ./build.sh fuzz [SECONDS]    build the fuzz targets, replay their seeds, then
#                                fuzz each for SECONDS (60 by default)
set -eu
cd "$(dirname "$0")"

# Debian packages: what building and running vesk needs, then what only the
# tests, the benchmarks and the Debian package need. libsodium and zlib are
# linked statically, so the programs need only their -dev packages to build.
RUN_PACKAGES="g++ cmake ninja-build libnotify-bin libsodium-dev zlib1g-dev"
TEST_PACKAGES="libgtest-dev mandoc bash-completion zsh fish strace dbus dunst xvfb git python3"
BENCH_PACKAGES="libbenchmark-dev hyperfine time"
# Building the package: CPack's Debian generator finds the shared libraries
# with dpkg-shlibdeps (dpkg-dev) and the programs among the files with file.
# What checking it needs, lintian first, tests/package/check_deb.sh installs.
PACKAGE_PACKAGES="dpkg-dev file"
# What the fuzz targets add: clang 16 with libc++ and libFuzzer.
FUZZ_PACKAGES="clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev"

install_missing() {
  if command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    missing=""
    for p in "$@"; do
      if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
      fi
    done
    if [ -n "$missing" ]; then
      echo "installing:$missing" >&2
      sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      $sudo apt-get update -qq
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2
    fi
  elif command -v brew >/dev/null 2>&1; then
    for p in cmake ninja libsodium googletest google-benchmark mandoc zsh fish; do
      brew list "$p" >/dev/null 2>&1 || brew install "$p"
    done
  fi
}

# Configures PRESET with the cache settings that follow it. A new build tree
# leaves out the tests and the benchmarks unless they are asked for, so that
# running needs no test library; an existing one keeps what it has.
configure() {
  preset=$1
  shift
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    set -- -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF "$@"
  fi
  cmake --preset "$preset" "$@" >/dev/null
}

# The ten slowest tests of the last CTest run, from its log: a test that
# creeps towards its time limit shows here before it fails.
slowest() {
  [ -f "$1" ] || return 0
  echo "Slowest tests:"
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
       /^Test time = / { printf "%8.2f s  %s\n", $4, name }' "$1" |
    sort -rn | head -10
}

cmd="${1:-run}"
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    install_missing $RUN_PACKAGES
    configure release
    cmake --build --preset release --target vesk osascript_standin >&2
    exec ./build/release/vesk "$@"
    ;;
  test)
    preset="${1:-release}"
    install_missing $RUN_PACKAGES $TEST_PACKAGES
    configure "$preset" -DVESK_BUILD_TESTS=ON
    cmake --build --preset "$preset"
    status=0
    ctest --preset "$preset" || status=$?
    slowest "build/$preset/Testing/Temporary/LastTest.log"
    exit "$status"
    ;;
  build)
    preset="${1:-release}"
    install_missing $RUN_PACKAGES $TEST_PACKAGES
    configure "$preset" -DVESK_BUILD_TESTS=ON
    cmake --build --preset "$preset"
    ;;
  bench)
    install_missing $RUN_PACKAGES $BENCH_PACKAGES
    configure release -DVESK_BUILD_BENCH=ON
    cmake --build --preset release --target vesk_bench vesk_read_peak
    # The figures in docs/performance.md are the mean of three repetitions;
    # ARGS come after, so that they can ask for other counts. The run is
    # held to one processor, as the whole-command benchmarks are
    # (bench/pin.sh says why).
    . bench/pin.sh
    $pin ./build/release/vesk_bench --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true "$@"
    ;;
  package)
    install_missing $RUN_PACKAGES $PACKAGE_PACKAGES
    configure package
    cmake --build --preset package
    cpack --preset package
    ;;
  fuzz)
    install_missing $RUN_PACKAGES $FUZZ_PACKAGES
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
    tests/fuzz/run.sh build/fuzz "${1:-60}"
    ;;
  *)
    echo "usage: ./build.sh run [ARGS...] | test [PRESET] | build [PRESET] | bench | package | fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
