#!/bin/sh
# Installs what the build needs, builds, and then runs the program or the tests.
#
#   ./build.sh run [ARGS...]     build the release preset and run vesk with ARGS
#   ./build.sh test [PRESET]     build PRESET (release by default) and run the whole suite
#   ./build.sh build [PRESET]    build only
#   ./build.sh bench             build the release preset and run the benchmarks
set -eu
cd "$(dirname "$0")"

# Debian packages the build, the tests and the benchmarks use (git for the
# sync tests, which skip without it).
DEBIAN_PACKAGES="g++ cmake ninja-build libfmt-dev libgtest-dev libbenchmark-dev libnotify-bin git"

install_missing() {
  if command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    missing=""
    for p in $DEBIAN_PACKAGES; do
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
    for p in cmake ninja fmt googletest google-benchmark; do
      brew list "$p" >/dev/null 2>&1 || brew install "$p"
    done
  fi
}

build() {
  preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
}

cmd="${1:-run}"
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    install_missing
    build release >&2
    exec ./build/release/vesk "$@"
    ;;
  test)
    preset="${1:-release}"
    install_missing
    build "$preset"
    ctest --preset "$preset"
    ;;
  build)
    install_missing
    build "${1:-release}"
    ;;
  bench)
    install_missing
    build release
    ./build/release/vesk_bench "$@"
    ;;
  *)
    echo "usage: ./build.sh run [ARGS...] | test [PRESET] | build [PRESET] | bench" >&2
    exit 2
    ;;
esac
