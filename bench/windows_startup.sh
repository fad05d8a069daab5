#!/usr/bin/env bash
# Start-up of the Windows programs under Wine beside the Linux ones, alternating in one
# run: the median of N runs of `PROGRAM --version` (process start, every DLL or shared
# library loaded, the answer printed), with wineserver kept running between the runs,
# as it is while a user works. Wine is not Windows: these are Wine's figures.
#   usage: bench/windows_startup.sh [N]   (after scripts/build-windows.sh and a Linux build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}
stage=build-win/stage
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/qv-wine-bench.XXXXXX)
trap 'timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
export WINEDLLOVERRIDES=winedbg.exe=d WINEDEBUG=-all
first_start=$( { /usr/bin/time -f %e timeout 120 /usr/lib/wine/wine64 "$stage/qv418k-cli.exe" --version >/dev/null; } 2>&1 | tail -1)
# Keep wineserver up between runs (it otherwise exits a few seconds after the last one).
/usr/lib/wine/wineserver -p
ms() { # ms COMMAND...: wall time in milliseconds
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A times
for _ in $(seq "$runs"); do
    times[wcli]+="$(ms timeout 60 /usr/lib/wine/wine64 "$stage/qv418k-cli.exe" --version) "
    times[lcli]+="$(ms build/qv418k-cli --version) "
    times[wcfg]+="$(ms timeout 60 /usr/lib/wine/wine64 "$stage/qv418k-config.exe" --version) "
    times[lcfg]+="$(ms build/qv418k-config --version) "
done
m() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
echo "| Program --version (median of $runs, ms) | Windows .exe under Wine | Linux | Ratio |"
echo "|---|---|---|---|"
for p in cli cfg; do
    name=qv418k-cli
    [ "$p" = cfg ] && name=qv418k-config
    w=$(m w$p)
    l=$(m l$p)
    echo "| $name | $w | $l | $(awk -v w="$w" -v l="$l" 'BEGIN {printf "%.1fx", w / (l ? l : 1)}') |"
done
echo "First start in a new Wine prefix (sets the prefix up): ${first_start} s"
