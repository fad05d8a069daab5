#!/usr/bin/env bash
# The Windows programs, run under Wine, against the Linux simulator:
#   - the Windows serial port adapter and the window (offscreen) on COM7, a COM port
#     mapped to the simulator's pseudo-terminal (a symlink in the Wine prefix's dosdevices);
#   - qv418k-cli.exe read, and write with read-back, through COM7 and through socket://;
#   - the window's list of ports and its place on a small screen; the port lost under the
#     program (hung up behind COM7): reported at once, no core spun;
#   - qv418k-cli.exe's console (UTF-8 text, Windows paths), its Ctrl+C, its file names;
#   - the application manifest read back from both programs;
#   - the installer installed silently (with /ADDTOPATH), its uninstall entry, Start-menu
#     entries, documents, "Open with" and PATH; the uninstaller removing exactly that;
#   - Wine's menu builder writing nothing into the home folder.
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
# A home folder of its own: what Wine writes there is checked at the end, and nothing
# reaches the home folder of whoever runs the tests.
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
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
    exec 7>&- 8>&- 9>&- 2>/dev/null || true
    [ "$own_prefix" = 1 ] && rm -rf "$WINEPREFIX"
    rm -rf "$work"
}
trap cleanup EXIT

# check and wine_run, shared with the other Windows test script.
source "$root/scripts/windows-checks.sh"

# Wine's prefix, set up once (6-17 s).
timeout 120 env WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true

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
# The window's MODBUS side links libmodbus for Windows (build-windows.sh unpacked it).
[ -d "$build/libmodbus/libmodbus3.1.6-mingw64/bin" ] &&
    dll_dirs_tests+=":$build/libmodbus/libmodbus3.1.6-mingw64/bin"
if [ -x "$obj/tests/link/tst_win_serial_port.exe" ]; then
    check "serial port adapter on COM7" env QV_WINE_DLL_DIRS="$dll_dirs_tests" \
        QV_TEST_COM_PORT=COM7 QV_WINE_TIMEOUT=120 \
        bash "$root/scripts/wine-run.sh" "$obj/tests/link/tst_win_serial_port.exe"
fi
if [ -x "$obj/tests/e2e/tst_win_window.exe" ]; then
    # The window reads a fresh simulator; COM3 and COM12 found show their adapters on
    # the form's items; Wine's 800 x 800 offscreen screen moves the window to fit.
    check "window: Read Parameters on COM7, the list's details, the place on screen" env \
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

# qv418k-cli.exe --help speaks of COM ports and the documents shipped, not of Linux.
windows_help() {
    wine_run "$cli" --help >"$work/help.txt" || return 1
    cat "$work/help.txt"
    grep -qF 'qv418k-cli.html' "$work/help.txt" && grep -qF 'COM3' "$work/help.txt" &&
        ! grep -qE '/dev/tty|qv418k-cli\(1\)|docs/profile-format.md' "$work/help.txt"
}
check "qv418k-cli.exe --help: COM ports and the documents beside it" windows_help

# --output-dir with COM7 and a device server: COM7.json would be the device COM7 itself
# on Windows; the file is COM7_.json, named in the message with Windows' backslashes.
# COM7 and COM7: are one port and one file: refused before anything is asked.
output_dir_names() {
    local out=$work/units
    mkdir -p "$out"
    local winout="Z:${out//\//\\}"
    wine_run "$cli" read --port COM7 --port "$socket" --output-dir "$winout" \
        >"$work/od.out" 2>"$work/od.err" || { cat "$work/od.out" "$work/od.err"; return 1; }
    cat "$work/od.out"
    local tcp_file="socket_127.0.0.1_${socket##*:}.json"
    [ -f "$out/COM7_.json" ] && [ -f "$out/$tcp_file" ] || { ls -la "$out"; return 1; }
    tr -d '\r' <"$work/od.out" | grep -qxF "COM7: read into $winout\\COM7_.json" || return 1
    local status=0
    wine_run "$cli" read --port COM7 --port COM7: --output-dir "$winout" \
        >/dev/null 2>"$work/clash.err" || status=$?
    cat "$work/clash.err"
    [ "$status" -eq 2 ] && grep -qF 'would both be read into COM7_.json' "$work/clash.err"
}
check "qv418k-cli.exe --output-dir: no reserved device name, Windows paths in messages" \
    output_dir_names

# A console shows bytes in a code page of its own (437 here, or the C runtime's): UTF-8
# "ü" would show as "Ã¼". Run on a terminal (script(1)), Wine gives the program a console
# that draws into this (UTF-8) terminal, with escape sequences taken out here.
console_utf8() {
    local folder=$work/Müller
    local winfile="Z:${folder//\//\\}\\p.json"
    LC_ALL=C.UTF-8 script -qec "bash '$root/scripts/wine-run.sh' '$cli' read --port COM7 \
        --output '$winfile'" /dev/null 2>&1 </dev/null |
        sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' >"$work/console.txt" || true
    cat "$work/console.txt"
    grep -qF "$winfile: cannot be written" "$work/console.txt"
}
check "qv418k-cli.exe in a console: UTF-8 text shown as written, Windows paths" console_utf8

# Ctrl+C while no write is under way (a read waiting for its answer, the program's first
# moments) ends the program with the interrupted status, 130, not 0.
early_interrupt() {
    echo "silence" >&7 # the next answer never comes
    bash "$root/scripts/wine-run.sh" "$cli" read --port COM7 --timeout 20000 \
        >/dev/null 2>"$work/int.err" &
    local pid=$! status=0
    sleep 3
    local started=$SECONDS
    kill -INT "$pid"
    wait "$pid" || status=$?
    echo "exit status $status after $((SECONDS - started)) s"
    [ "$status" -eq 130 ] && [ $((SECONDS - started)) -le 5 ]
}
check "qv418k-cli.exe: Ctrl+C during a read ends it with status 130" early_interrupt

# The application manifest, read back from the packaged programs.
if [ -x "$obj/tests/e2e/tst_win_manifest.exe" ]; then
    winstage="Z:${stage//\//\\}"
    check "manifest of qv418k-config.exe and qv418k-cli.exe" env \
        QV_WINE_DLL_DIRS="$dll_dirs_tests" \
        QV_TEST_PROGRAMS="$winstage\\qv418k-config.exe|$winstage\\qv418k-cli.exe" \
        bash "$root/scripts/wine-run.sh" "$obj/tests/e2e/tst_win_manifest.exe"
fi

# The port lost under the program: the simulator hangs up COM7's pseudo-terminal (as a
# pulled USB adapter goes) while the link has it open. One report within 1 s, and under
# 5 % of a core over the 5 s after. Last on COM7: the simulator then has a new one.
port_lost() {
    local dir=$work/hangup
    mkdir -p "$dir"
    env QV_WINE_DLL_DIRS="$dll_dirs_tests" QV_TEST_COM_PORT=COM7 QV_WINE_TIMEOUT=120 \
        QV_TEST_HANGUP_DIR="Z:${dir//\//\\}" \
        bash "$root/scripts/wine-run.sh" "$obj/tests/link/tst_win_port_lost.exe" \
        >"$work/lost.out" 2>&1 &
    local pid=$! status=0
    for _ in $(seq 600); do [ -e "$dir/opened" ] && break; sleep 0.1; done
    if [ -e "$dir/opened" ]; then
        date +%s%3N >"$dir/at"
        echo "drop" >&7
        mv "$dir/at" "$dir/hung-up"
    fi
    wait "$pid" || status=$?
    cat "$work/lost.out"
    [ "$status" -eq 0 ]
}
if [ -x "$obj/tests/link/tst_win_port_lost.exe" ]; then
    check "a port hung up under the program: reported at once, no core spun" port_lost
fi

# --- qv418k-cli.exe modbus check and scan on COM8, the simulator's RS-485 side ----------
# libmodbus for Windows sets COM8's line (its baud rate reaches the pseudo-terminal, which
# the simulated unit at 9600 8N1, address 1, reads) and asks; the unit answers only there.
if wine_run "$cli" modbus --help >/dev/null 2>&1; then
    mkfifo "$work/sim-485.ctl"
    "$sim" --modbus-link "$work/sim-485" <"$work/sim-485.ctl" >"$work/sim-485.log" 2>&1 &
    sims+=($!)
    exec 9>"$work/sim-485.ctl"
    for _ in $(seq 100); do [ -e "$work/sim-485" ] && break; sleep 0.1; done
    ln -sfn "$work/sim-485" "$WINEPREFIX/dosdevices/com8"
    modbus_cli() { # modbus_cli STATUS WORDS ARGUMENTS...: the exit status and words wanted
        local want=$1 words=$2 status=0
        shift 2
        wine_run "$cli" modbus "$@" >"$work/mb.out" 2>&1 || status=$?
        tr -d '\r' <"$work/mb.out"
        echo "exit status $status"
        [ "$status" -eq "$want" ] && tr -d '\r' <"$work/mb.out" | grep -qF "$words"
    }
    windows_modbus() {
        modbus_cli 0 "address 1 answered at 9600 8N1" check --port COM8 --address 1 \
            --baud 9600 --parity None || return 1
        modbus_cli 4 "no answer from address 5 at 9600 8N1" check --port COM8 --address 5 \
            --baud 9600 --parity None || return 1
        modbus_cli 4 "no answer from address 1 at 19200 8N1" check --port COM8 --address 1 \
            --baud 19200 --parity None || return 1
        echo "modbus from 9" >&9
        sleep 0.3
        modbus_cli 4 "a reply came from address 9" check --port COM8 --address 1 \
            --baud 9600 --parity None || return 1
        echo "modbus normal" >&9
        echo "modbus badcrc" >&9
        sleep 0.3
        modbus_cli 4 "a reply with a bad CRC came back" check --port COM8 --address 1 \
            --baud 9600 --parity None || return 1
        echo "modbus normal" >&9
        sleep 0.3
        modbus_cli 0 '"found":[{"address":1,"baud":9600,' scan --port COM8 --addresses 1-4 --baud 19200,9600 \
            --parity None --json || return 1
        modbus_cli 3 "cannot open COM251" check --port COM251 --address 1 || return 1
    }
    check "qv418k-cli.exe modbus check and scan on COM8 (libmodbus for Windows)" windows_modbus
    if [ -x "$obj/tests/e2e/tst_win_modbus_check.exe" ]; then
        check "window: Check Modbus... on COM8" env QV_WINE_DLL_DIRS="$dll_dirs_tests" \
            QV_TEST_MODBUS_PORT=COM8 QV_WINE_TIMEOUT=120 \
            bash "$root/scripts/wine-run.sh" "$obj/tests/e2e/tst_win_modbus_check.exe"
    fi
else
    echo "FAIL  qv418k-cli.exe has no modbus verbs"
    failures=$((failures + 1))
fi

# --- The installer ----------------------------------------------------------------------
install_dir="$WINEPREFIX/drive_c/qv418k"
menu_dir="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/qv418k-config"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qv418k-config'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
classes='HKLM\Software\Classes'
# reg_value KEY NAME: the value's data as reg.exe shows it, empty when there is none.
reg_value() {
    wine_run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
# Another program's "Open with" entry for .json, which must outlive this one's.
wine_run reg add "$classes\\.json\\OpenWithProgids" /v Other.json /d "" /f >/dev/null 2>&1 || true
path_before=$(reg_value "$environment_key" Path)
installed() {
    wine_run "$setup" /S /ADDTOPATH '/D=C:\qv418k' || return 1
    [ -f "$install_dir/qv418k-config.exe" ] && [ -f "$install_dir/uninstall.exe" ] || return 1
    QV_WINE_DLL_DIRS="" wine_run "$install_dir/qv418k-cli.exe" --version | tr -d "\r" | grep -qx "qv418k-cli $version" || return 1
    QV_WINE_DLL_DIRS="" wine_run "$install_dir/qv418k-config.exe" --version | tr -d "\r" | grep -qx "qv418k-config $version" || return 1
    # The uninstall entry as Settings and Control Panel show it.
    [ "$(reg_value "$uninstall_key" Publisher)" = "qv418k-config contributors" ] || { echo "Publisher"; return 1; }
    [ "$(reg_value "$uninstall_key" URLInfoAbout)" = "https://example.com/qv418k-config" ] || { echo "URLInfoAbout"; return 1; }
    [ "$(reg_value "$uninstall_key" DisplayIcon)" = '"C:\qv418k\qv418k-config.exe",0' ] || { echo "DisplayIcon"; return 1; }
    local size
    size=$(reg_value "$uninstall_key" EstimatedSize)
    local installed_kb=$(($(du -sk "$install_dir" | cut -f1)))
    echo "EstimatedSize $size ($((size)) KB; du says $installed_kb KB)"
    [ $((size)) -gt $((installed_kb / 2)) ] && [ $((size)) -lt $((installed_kb * 2)) ] || return 1
    # Start-menu entries: the window, a Command Prompt for the CLI, the documents.
    for entry in "qv418k-config" "qv418k-cli Command Prompt" "qv418k-cli manual" \
                 "qv418k-config manual" "Profile format"; do
        [ -f "$menu_dir/$entry.lnk" ] || { echo "no Start-menu entry $entry"; ls "$menu_dir"; return 1; }
    done
    for document in qv418k-cli.html qv418k-config.html profile-format.html manual.css; do
        [ -s "$install_dir/$document" ] || { echo "no $document"; return 1; }
    done
    grep -q '<table' "$install_dir/profile-format.html" || { echo "profile-format.html has no tables"; return 1; }
    grep -qF '"read_from": "COM3"' "$install_dir/sample-profile.json" || return 1
    # PATH, asked for with /ADDTOPATH, now ends with the program's folder.
    local path_now
    path_now=$(reg_value "$environment_key" Path)
    echo "PATH: $path_now"
    [ "$path_now" = "$path_before;C:\\qv418k" ] || return 1
    # "Open with" for .json, without taking .json over.
    wine_run reg query "$classes\\.json\\OpenWithProgids" /v qv418k-config.profile >/dev/null || return 1
    wine_run reg query "$classes\\qv418k-config.profile\\shell\\open\\command" |
        grep -qF '"C:\qv418k\qv418k-config.exe" "%1"' || return 1
    wine_run reg query "$classes\\Applications\\qv418k-config.exe\\SupportedTypes" /v .json >/dev/null || return 1
}
check "installer: uninstall entry, Start menu, documents, PATH, Open with, --version" installed
uninstalled() {
    touch "$install_dir/user-notes.txt"
    # _?= runs the uninstaller in place (it cannot delete itself then) and waits for it.
    wine_run "$install_dir/uninstall.exe" /S '_?=C:\qv418k' || return 1
    left=$(cd "$install_dir" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$left" = "./uninstall.exe ./user-notes.txt " ] || { echo "left behind: $left"; return 1; }
    ! find "$WINEPREFIX/drive_c" -iname '*qv418k*.lnk' | grep . || return 1
    [ ! -e "$menu_dir" ] || { echo "Start-menu folder left"; return 1; }
    [ "$(reg_value "$environment_key" Path)" = "$path_before" ] || { echo "PATH not restored"; return 1; }
    ! wine_run reg query "$uninstall_key" >/dev/null 2>&1 || { echo "uninstall entry left"; return 1; }
    ! wine_run reg query "$classes\\qv418k-config.profile" >/dev/null 2>&1 || { echo "file type left"; return 1; }
    ! wine_run reg query "$classes\\Applications\\qv418k-config.exe" >/dev/null 2>&1 || { echo "application left"; return 1; }
    ! wine_run reg query "$classes\\.json\\OpenWithProgids" /v qv418k-config.profile >/dev/null 2>&1 || { echo "Open with left"; return 1; }
    wine_run reg query "$classes\\.json\\OpenWithProgids" /v Other.json >/dev/null 2>&1 || { echo "another program's Open with went"; return 1; }
}
check "uninstaller removes exactly what was installed, PATH as it was" uninstalled

# The zip holds what the installer installs, the documents among them.
zip_documents() {
    local listing
    listing=$(zip -sf "$build/packages/qv418k-config-$version-win64.zip")
    for document in qv418k-cli.html qv418k-config.html profile-format.html manual.css \
                    sample-profile.json qv418k-cli.exe qv418k-config.exe; do
        grep -qF "qv418k-config-$version-win64/$document" <<<"$listing" || { echo "zip lacks $document"; return 1; }
    done
}
check "zip: the programs and the documents" zip_documents

# Wine's menu builder was kept from running: no .desktop file, menu or icon was written
# into the home folder for the installer's shortcuts.
menu_builder_silent() {
    local found
    found=$(find "$HOME" \( -name '*.desktop' -o -name '*.menu' -o -name '*.directory' \
        -o -path '*/icons/*' \) -print)
    [ -z "$found" ] || { echo "Wine wrote into the home folder: $found"; return 1; }
}
check "Wine's menu builder wrote nothing into the home folder" menu_builder_silent

echo "quit" >&8 || true
echo "quit" >&7 || true
echo "quit" >&9 2>/dev/null || true
if [ "$failures" -gt 0 ]; then
    echo "windows-e2e: $failures failed"
    exit 1
fi
echo "windows-e2e: all passed"
