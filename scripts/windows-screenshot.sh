#!/usr/bin/env bash
# The picture docs/window-wine.png: qv418k-config.exe from build-win/stage drawn by Wine
# with Qt's windows platform plugin under Xvfb, cropped to the window's client area.
# Needs xvfb, x11-apps (xwd) and netpbm.   usage: windows-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window-wine.png}
if [ "${QV_IN_XVFB:-}" != 1 ]; then
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d /tmp/qv-wine-shot.XXXXXX)
    trap 'rm -rf "$WINEPREFIX"' EXIT
    # -noreset: wineboot leaves the display just before the program comes to it.
    QV_IN_XVFB=1 timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$out"
    exit
fi
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d" WINEDEBUG=-all
# The first start sets the prefix up; the window then stands at the form's (331, 273).
timeout 120 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
timeout 60 /usr/lib/wine/wine64 build-win/stage/qv418k-config.exe &
program=$!
sleep 8
shot=$(mktemp)
xwd -root -silent >"$shot"
# Without a window manager Wine draws no frame: the client area starts 22 pixels lower.
xwdtopnm "$shot" 2>/dev/null | pnmcut -left 331 -top 295 -width 628 -height 519 | pnmtopng >"$out"
rm -f "$shot"
timeout 20 /usr/lib/wine/wineserver -k || true
wait "$program" || true
echo "wrote $out"
