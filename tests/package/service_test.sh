#!/bin/sh
# Checks the user service with systemd-analyze verify, which loads the unit
# as systemd would and reports unknown settings, bad values and a program it
# cannot run. Exits 77 (skipped) where systemd-analyze is missing.
set -u
unit=$1
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
# The manual page named by Documentation= is not installed in the build tree.
report=$(systemd-analyze verify --man=no "$unit" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$report" ]; then
  printf '%s\n' "$report"
  echo "FAIL: systemd-analyze verify $unit (status $status)"
  exit 1
fi
for setting in 'Environment=VESK_DAEMON=1' 'Restart=on-failure' 'KillSignal=SIGTERM'; do
  if ! grep -qx "$setting" "$unit"; then
    echo "FAIL: $unit lacks $setting"
    exit 1
  fi
done
echo "service: verified"
