#!/bin/sh
# Installs a build into a fresh prefix and checks the layout.
#
#   install_layout_test.sh BUILD_DIR
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d) || exit 1
trap 'rm -rf -- "$prefix"' EXIT
if ! report=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  printf '%s\n' "$report"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi
"$here/check_layout.sh" "$prefix" "$prefix"
