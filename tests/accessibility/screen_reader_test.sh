#!/usr/bin/env bash
# The window as a screen reader gets it: the program on a virtual display, its controls
# read through AT-SPI on a private D-Bus session. Usage: screen_reader_test.sh PROGRAM
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2> /dev/null ||
    { echo "SKIP: python3 AT-SPI bindings (gir1.2-atspi-2.0, python3-gi) are missing"; exit 77; }

inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" << 'INNER'
set -u
/usr/libexec/at-spi-bus-launcher --launch-immediately & launcher=$!
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$1" & app=$!
timeout 60 /usr/bin/python3 "$2"; status=$?
kill "$app" "$launcher" 2> /dev/null
wait "$app" "$launcher" 2> /dev/null
exit $status
INNER
timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "$inner" "$program" "$here/screen_reader_probe.py"
