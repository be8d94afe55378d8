#!/bin/sh
# Checks systemd units with systemd-analyze verify, which loads them as
# systemd would and reports unknown settings, bad values and a program it
# cannot run; then the settings each unit depends on. Exits 77 (skipped)
# where systemd-analyze is missing.
#
#   service_test.sh UNIT...
set -u
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
# The manual page named by Documentation= is not installed in the build tree.
report=$(systemd-analyze verify --man=no "$@" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$report" ]; then
  printf '%s\n' "$report"
  echo "FAIL: systemd-analyze verify $* (status $status)"
  exit 1
fi
for unit in "$@"; do
  case $(basename "$unit") in
    vesk.service)
      settings='Environment=VESK_DAEMON=1
Restart=on-failure
KillSignal=SIGTERM' ;;
    # A machine that does not share its store skips the sync; a run that
    # hangs does not keep the timer from starting the next.
    vesk-sync.service)
      settings='Type=oneshot
ConditionPathExists=%h/.vesk/.git
TimeoutStartSec=15min' ;;
    vesk-sync.timer)
      settings='OnUnitActiveSec=15min
WantedBy=timers.target' ;;
    *) settings= ;;
  esac
  printf '%s\n' "$settings" | while IFS= read -r setting; do
    [ -z "$setting" ] && continue
    if ! grep -qx "$setting" "$unit"; then
      echo "FAIL: $unit lacks $setting"
      exit 1
    fi
  done || exit 1
done
echo "units: verified"
