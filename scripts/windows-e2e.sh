#!/usr/bin/env bash
# The Windows programs, run under Wine, against the Linux simulator:
#   - the Windows serial port adapter and the window (offscreen) on COM7, a COM port
#     mapped to the simulator's pseudo-terminal (a symlink in the Wine prefix's dosdevices);
#   - qv418k-cli.exe read, and write with read-back, through COM7 and through socket://;
#   - the installer installed silently, the installed programs answering --version, and
#     the uninstaller removing what it installed.
#   usage: windows-e2e.sh BUILD-WIN-DIR   (as scripts/build-windows.sh left it)
# Needs build/qv418k-sim (the Linux build); builds it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:?usage: windows-e2e.sh BUILD-WIN-DIR}" && pwd)
obj=$build/obj
stage=$build/stage
version=$(sed -n 's/^project(qv418k-config VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$build/packages/qv418k-config-$version-setup.exe

sim=${QV_SIM:-$root/build/qv418k-sim}
if [ ! -x "$sim" ]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" -j2 --target qv418k-sim
fi

work=$(mktemp -d /tmp/qv-win-e2e.XXXXXX)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$work/prefix
    own_prefix=1
fi
export QV_WINE_DLL_DIRS=""
sims=()
cleanup() {
    # Wine first, while the pseudo-terminals' masters are still open (closing one under a
    # running wineserver makes it print pages of its internal state); then the simulators.
    timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
    for pid in "${sims[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${sims[@]}"; do
        timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || true
    done
    exec 7>&- 8>&- 2>/dev/null || true
    [ "$own_prefix" = 1 ] && rm -rf "$WINEPREFIX"
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() { # check NAME COMMAND...: runs it, prints the outcome, counts a failure
    local name=$1
    shift
    if "$@" >"$work/out" 2>"$work/err"; then
        echo "PASS  $name"
        grep -h '^Totals:' "$work/out" "$work/err" | sed 's/^/      /' || true
    else
        echo "FAIL  $name (exit $?)"
        sed 's/^/    /' "$work/out" "$work/err" | tail -40
        failures=$((failures + 1))
    fi
}
wine_run() { bash "$root/scripts/wine-run.sh" "$@"; }

# Wine's prefix, set up once (6-17 s).
timeout 120 env WINEDLLOVERRIDES=winedbg.exe=d WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true

# The simulator on a pseudo-terminal, its control commands through a FIFO held open here.
mkfifo "$work/sim-serial.ctl"
"$sim" --link "$work/sim-serial" <"$work/sim-serial.ctl" >"$work/sim-serial.log" 2>&1 &
sims+=($!)
exec 7>"$work/sim-serial.ctl"
for _ in $(seq 100); do [ -e "$work/sim-serial" ] && break; sleep 0.1; done
ln -sfn "$work/sim-serial" "$WINEPREFIX/dosdevices/com7"

# The simulator on TCP.
mkfifo "$work/sim-tcp.ctl"
"$sim" --tcp 0 <"$work/sim-tcp.ctl" >"$work/sim-tcp.log" 2>&1 &
sims+=($!)
exec 8>"$work/sim-tcp.ctl"
socket=""
for _ in $(seq 100); do
    socket=$(grep -o 'socket://127\.0\.0\.1:[0-9]*' "$work/sim-tcp.log" 2>/dev/null | head -1 || true)
    [ -n "$socket" ] && break
    sleep 0.1
done
[ -n "$socket" ] || { echo "the TCP simulator did not start" >&2; exit 1; }

# --- The adapter and the window on COM7 -------------------------------------------------
export QV_WINE_DLL_DIRS=$stage # the packaged DLLs: what a user gets
dll_dirs_tests="$(dirname "$(find "$build/qt" "$build/qt-build" -name Qt6Core.dll 2>/dev/null | head -1)"):/usr/lib/gcc/x86_64-w64-mingw32/12-posix:/usr/x86_64-w64-mingw32/lib"
if [ -x "$obj/tests/link/tst_win_serial_port.exe" ]; then
    check "serial port adapter on COM7" env QV_WINE_DLL_DIRS="$dll_dirs_tests" \
        QV_TEST_COM_PORT=COM7 QV_WINE_TIMEOUT=120 \
        bash "$root/scripts/wine-run.sh" "$obj/tests/link/tst_win_serial_port.exe"
fi
if [ -x "$obj/tests/e2e/tst_win_window.exe" ]; then
    # The window reads a fresh simulator. (A port lost is not tried here: a pseudo-
    # terminal hung up under Wine makes wineserver print its state instead of failing the
    # read, so that path shows only on Windows.)
    check "window: Read Parameters on COM7 fills every field" env \
        QV_WINE_DLL_DIRS="$dll_dirs_tests" QV_TEST_COM_PORT=COM7 QV_WINE_TIMEOUT=120 \
        bash "$root/scripts/wine-run.sh" "$obj/tests/e2e/tst_win_window.exe"
fi

# --- qv418k-cli.exe read and write, with read-back --------------------------------------
cli=$stage/qv418k-cli.exe
profile=$work/changed.json
sed -e 's/"address": "001"/"address": "042"/' -e 's/"ad1_urv": "100.0"/"ad1_urv": "120.5"/' \
    -e 's/"output_4ma": "04.00"/"output_4ma": "03.50"/' docs/sample-profile.json >"$profile"
winprofile="Z:${profile//\//\\}"

cli_round() { # cli_round PORT: read, write a changed profile, read back
    local port=$1
    wine_run "$cli" read --port "$port" >"$work/before.json" || return 1
    grep -q '"ad2_urv": "050.0"' "$work/before.json" || { cat "$work/before.json"; return 1; }
    wine_run "$cli" write "$winprofile" --port "$port" || return 1
    wine_run "$cli" read --port "$port" >"$work/after.json" || return 1
    for want in '"address": "042"' '"ad1_urv": "120.5"' '"output_4ma": "03.50"'; do
        grep -qF "$want" "$work/after.json" || { echo "missing $want"; cat "$work/after.json"; return 1; }
    done
}
check "qv418k-cli.exe read, write, read back on COM7" cli_round COM7
check "qv418k-cli.exe read, write, read back on $socket" cli_round "$socket"
missing_port() {
    local status=0
    wine_run "$cli" read --port COM250 >/dev/null 2>"$work/missing.err" || status=$?
    cat "$work/missing.err"
    # The system's reason, with the device path tried.
    [ "$status" -eq 3 ] && grep -qF 'COM250: ' "$work/missing.err" &&
        grep -qF '(tried \\.\COM250)' "$work/missing.err"
}
check "qv418k-cli.exe: a missing COM port is refused with exit status 3" missing_port

# --- The installer ----------------------------------------------------------------------
install_dir="$WINEPREFIX/drive_c/qv418k"
installed() {
    wine_run "$setup" /S '/D=C:\qv418k' || return 1
    [ -f "$install_dir/qv418k-config.exe" ] && [ -f "$install_dir/uninstall.exe" ] || return 1
    find "$WINEPREFIX/drive_c" -iname 'qv418k-config.lnk' | grep -q . || { echo "no Start-menu entry"; return 1; }
    QV_WINE_DLL_DIRS="" wine_run "$install_dir/qv418k-cli.exe" --version | tr -d "\r" | grep -qx "qv418k-cli $version" || return 1
    QV_WINE_DLL_DIRS="" wine_run "$install_dir/qv418k-config.exe" --version | tr -d "\r" | grep -qx "qv418k-config $version" || return 1
}
check "installer: silent install, Start-menu entry, --version of both programs" installed
uninstalled() {
    touch "$install_dir/user-notes.txt"
    # _?= runs the uninstaller in place (it cannot delete itself then) and waits for it.
    wine_run "$install_dir/uninstall.exe" /S '_?=C:\qv418k' || return 1
    left=$(cd "$install_dir" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$left" = "./uninstall.exe ./user-notes.txt " ] || { echo "left behind: $left"; return 1; }
    ! find "$WINEPREFIX/drive_c" -iname 'qv418k-config.lnk' | grep -q .
}
check "uninstaller removes exactly what was installed" uninstalled

echo "quit" >&8 || true
echo "quit" >&7 || true
if [ "$failures" -gt 0 ]; then
    echo "windows-e2e: $failures failed"
    exit 1
fi
echo "windows-e2e: all passed"
