#!/usr/bin/env bash
# The window as a screen reader gets it: the program on a virtual display, its controls
# read through AT-SPI on a private D-Bus session. The program is started with a profile,
# as a file manager starts it, so the fields it fills are read back too, and the window
# must carry the application's icon (_NET_WM_ICON) for the desktop's task bar.
# Usage: screen_reader_test.sh PROGRAM PROFILE [FIELD=TEXT...]
set -u
program=$1
profile=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher xwininfo xprop; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2> /dev/null ||
    { echo "SKIP: python3 AT-SPI bindings (gir1.2-atspi-2.0, python3-gi) are missing"; exit 77; }

inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" << 'INNER'
set -u
/usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
program=$1 probe=$2 profile=$3
shift 3
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" "$profile" & app=$!
timeout 60 /usr/bin/python3 "$probe" qv418k-config "$@"; status=$?
window=$(xwininfo -root -tree | awk '/"QV418K-TR"/ {print $1; exit}')
if [ -z "$window" ]; then
    echo "FAIL: no window titled QV418K-TR"; status=1
elif ! xprop -id "$window" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = '; then
    echo "FAIL: the window has no _NET_WM_ICON"; status=1
else
    echo "the window carries _NET_WM_ICON"
fi
kill "$app" "$launcher" 2> /dev/null
wait "$app" "$launcher" 2> /dev/null
exit $status
INNER
# -noreset: an X server resets when its last client leaves, refusing connections for a
# moment; the bus launcher is a client that comes and goes just before the program does.
timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    dbus-run-session -- bash "$inner" "$program" "$here/screen_reader_probe.py" "$profile" "$@"
