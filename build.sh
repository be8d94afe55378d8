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
#   ./build.sh format            bring every C++ file to the project's form:
#                                the naming rule (.clang-tidy), then the layout
#                                (.clang-format)
#   ./build.sh lint              check both without changing anything; fails,
#                                showing what differs, on any difference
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
# What format and lint add: clang-format for the layout, clang-tidy for the
# naming rule. clang-tidy 16 parses the code with libc++, since clang cannot
# read libstdc++ 12's <expected>; it reads the test and benchmark headers too.
LINT_PACKAGES="clang-format-14 clang-tidy-16 libc++-16-dev libc++abi-16-dev"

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

# The project's own C++ files, tracked or new: the programs, the tests and
# the benchmarks.
cxx_files() {
  git ls-files --cached --others --exclude-standard -- \
    'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h' |
    while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done
}

# Runs the naming check on every translation unit, one per processor, with
# ARGS added to each run (a {} in them stands for the unit's file); fails
# when any run reports a name; the compiler's own warnings, which the build
# reports, are left out. The compile commands come from a build tree of
# their own that holds every program, test and benchmark; the fuzz targets,
# which it leaves out, borrow their neighbours' commands. process_darwin.cc
# needs the macOS headers, so it is checked only where they are.
check_names() {
  cmake --preset lint >/dev/null
  jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
  cxx_files | grep '\.cc$' | grep -v '^src/process_darwin\.cc$' |
    xargs -P "$jobs" -I{} clang-tidy-16 -p build/lint --quiet \
      --extra-arg=-std=c++2b --extra-arg=-stdlib=libc++ --extra-arg=-w "$@" {}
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
  format)
    install_missing $RUN_PACKAGES $TEST_PACKAGES $BENCH_PACKAGES $LINT_PACKAGES
    # Each unit's run writes the renames it asks for to a file of its own;
    # a rename in a header that many units include is asked for by each of
    # them and applied once. The layout comes last, since a longer name can
    # move a line break.
    fixes=$(mktemp -d)
    trap 'rm -rf "$fixes"' EXIT
    cxx_files | sed 's|/[^/]*$||' | sort -u | (cd "$fixes" && xargs mkdir -p)
    # A unit that does not compile gives no renames; its errors are shown.
    check_names --export-fixes="$fixes/{}.yaml" 2>&1 | grep -A3 'error:' || true
    clang-apply-replacements-16 "$fixes"
    cxx_files | xargs clang-format-14 -i
    ;;
  lint)
    install_missing $RUN_PACKAGES $TEST_PACKAGES $BENCH_PACKAGES $LINT_PACKAGES
    status=0
    for f in $(cxx_files); do
      clang-format-14 "$f" |
        diff -u --label "$f" --label "$f (formatted)" "$f" - || status=1
    done
    names=$(mktemp)
    trap 'rm -f "$names"' EXIT
    check_names --warnings-as-errors=readability-identifier-naming \
      >"$names" 2>&1 || status=1
    grep -v -e '^[0-9]* warnings\{0,1\} .*generated\.$' \
      -e '^[0-9]* warnings\{0,1\} treated as errors\{0,1\}$' "$names" || true
    [ "$status" -eq 0 ] || echo "lint: run ./build.sh format to fix the above" >&2
    exit "$status"
    ;;
  *)
    echo "usage: ./build.sh run [ARGS...] | test [PRESET] | build [PRESET] | bench | package | fuzz [SECONDS] | format | lint" >&2
    exit 2
    ;;
esac
