#!/bin/sh
# Remakes the README's two pictures, each on an X server of its own (Xvfb):
#
#   docs/table.png         `vesk -l -t` on a few tasks, in xterm
#   docs/notification.png  an overdue reminder as the Linux stand-in shows it,
#                          drawn by the notification server dunst
#
#   tools/screenshots.sh [BUILD_DIR]     (build/release by default)
#
# It builds vesk and the stand-in in BUILD_DIR, runs them with a temporary
# HOME and TMPDIR, and stops everything it started, the daemon included.
# Debian packages: xvfb xterm dunst dbus libnotify-bin x11-apps netpbm
# fonts-dejavu-core adwaita-icon-theme; missing ones are installed when the
# script may.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/release}"

PACKAGES="xvfb xterm dunst dbus libnotify-bin x11-apps netpbm fonts-dejavu-core adwaita-icon-theme"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake --preset "$(basename "$build")" >/dev/null
fi
cmake --build "$build" --target vesk osascript_standin >&2
vesk="$(pwd)/$build/vesk"
standin="$(pwd)/$build/standin/osascript"

work="$(mktemp -d)"
pids=""
cleanup() {
  # The daemon that the vesk runs started, then the servers, last first.
  if [ -f "$work/tmp/vesk.pid" ]; then
    kill "$(cat "$work/tmp/vesk.pid")" 2>/dev/null || true
  fi
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  sleep 0.3
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -p "$work/home/.vesk" "$work/tmp" "$work/bin"
export HOME="$work/home" TMPDIR="$work/tmp"
ln -s "$vesk" "$work/bin/vesk"
PATH="$work/bin:$PATH"

# A free display number from the X server itself.
start_x() {
  Xvfb -displayfd 3 -screen 0 "$1" -br -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids="$! $pids"
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}

# X window dump of the window named $1 to PNG $2; "root" takes the whole
# (black) screen and crops it to what is drawn on it.
shoot() {
  if [ "$1" = root ]; then
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcrop -black 2>/dev/null >"$work/shot.pnm"
  else
    xwd -name "$1" -silent | xwdtopnm 2>/dev/null >"$work/shot.pnm"
  fi
  pnmtopng <"$work/shot.pnm" >"$2"
  echo "wrote $2" >&2
}

# --- The table --------------------------------------------------------------

day() { date -u -d "$1" +%Y-%m-%dT%H:%M:%SZ; }
cat >"$HOME/.vesk/tasks.json" <<EOF
[{"id":1,"name":"Renew passport","done":false,"priority":1,"created_at":"$(day '-5 days 09:12')"},
{"id":2,"name":"Call the plumber about the boiler","done":false,"priority":1,"created_at":"$(day '-2 days 18:40')"},
{"id":4,"name":"Write the quarterly report","done":false,"priority":2,"created_at":"$(day '-1 day 08:05')"},
{"id":5,"name":"Buy milk","done":true,"priority":2,"created_at":"$(day '-1 hour')"},
{"id":6,"name":"Reply to Zoë about the café","done":false,"priority":2,"created_at":"$(day '-30 minutes')"},
{"id":7,"name":"Return library books","done":false,"priority":3,"created_at":"$(day '-3 days 12:00')"},
{"id":8,"name":"Book flights to Lisbon","done":false,"priority":3,"created_at":"$(day '-10 minutes')"}]
EOF
printf 8 >"$HOME/.vesk/id_counter.json"

start_x 1280x800x24
xterm -T vesk -geometry 90x19+0+0 -fa "DejaVu Sans Mono" -fs 11 \
  -bg "#1d1f21" -fg "#e0e0e0" -xrm "XTerm*cursorColor: #1d1f21" \
  -xrm "XTerm*color1: #e05561" -xrm "XTerm*color2: #8cc265" \
  -xrm "XTerm*color3: #e6b450" -xrm "XTerm*color4: #5f8dd3" \
  -xrm "XTerm*color6: #4fb6c4" -hold \
  -e sh -c 'printf "\033[32m$\033[0m vesk -l -t\n"; vesk -l -t' &
pids="$! $pids"
sleep 2
mkdir -p docs
shoot vesk docs/table.png

# --- A notification ---------------------------------------------------------

start_x 640x200x24
dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid=1 >"$work/bus.pid"
pids="$(cat "$work/bus.pid") $pids"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
export DBUS_SESSION_BUS_ADDRESS
cat >"$work/dunstrc" <<'EOF'
[global]
    width = 560
    height = 100
    origin = top-left
    offset = 10x10
    font = DejaVu Sans 11
    frame_width = 2
    frame_color = "#5e81ac"
    padding = 12
    horizontal_padding = 12
    icon_position = left
    min_icon_size = 48
    max_icon_size = 48
    icon_path = /usr/share/icons/Adwaita/48x48/legacy:/usr/share/icons/Adwaita/48x48/status
    format = "<b>%s</b>\n%b"

[urgency_normal]
    background = "#2e3440"
    foreground = "#eceff4"
    timeout = 0
EOF
dunst -config "$work/dunstrc" >/dev/null 2>&1 &
pids="$! $pids"
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
    grep -q "boolean true" && break
  sleep 0.1
done
# The daemon's own script line for an overdue task.
"$standin" -e "display notification \"Task 'Renew passport' is overdue! Created on $(date -u -d '-5 days' +%Y-%m-%d)\" with title \"Noverin\""
sleep 1
shoot root docs/notification.png
