#!/usr/bin/env bash
# Runs a Windows program under wine64 the way the tests need it: in the Wine prefix named
# by WINEPREFIX (never the user's own), headless (Qt's offscreen platform), without Wine's
# crash debugger (it can stall a run for minutes) and its menu builder (it writes .desktop
# files and icons into the home folder for every shortcut an installer makes), under a time
# limit, with the Qt and MinGW runtime DLLs found through QV_WINE_DLL_DIRS (Unix folders,
# separated by ':').
#   usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
    echo "wine-run.sh: set WINEPREFIX to a Wine prefix of its own (mktemp -d)" >&2
    exit 2
fi
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine hands the program no QT_* variable: WINEQT_* reaches it as QT_*.
export WINEQT_QPA_PLATFORM="${WINEQT_QPA_PLATFORM:-offscreen}"
export WINEQT_FORCE_STDERR_LOGGING=1

path=""
IFS=':' read -r -a dirs <<<"${QV_WINE_DLL_DIRS:-}"
for dir in "${dirs[@]}"; do
    [ -n "$dir" ] || continue
    path="${path:+$path;}Z:${dir//\//\\}"
done
export WINEPATH="$path${WINEPATH:+;$WINEPATH}"

exec timeout --kill-after=10 "${QV_WINE_TIMEOUT:-300}" /usr/lib/wine/wine64 "$@"
