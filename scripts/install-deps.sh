#!/usr/bin/env bash
# Installs the Debian packages a task needs, when missing. Without an argument: what
# building and running the programs needs (scripts/start.sh). With arguments, those
# groups as well:
#   --xvfb      a virtual display (QV_XVFB=1 scripts/start.sh)
#   --package   building and checking the Debian package (scripts/package.sh)
#   --test      the tests, benchmarks, sanitizer and fuzz builds; includes the two above
# One package a line, grouped by what needs it, so that additions merge cleanly.
set -euo pipefail

# Building and running the window, the simulator and qv418k-cli.
build=(
    cmake
    g++
    make
    pkg-config
    qt6-base-dev
    qt6-base-dev-tools
    qt6-serialport-dev
    libgl-dev
    # The launcher's icons are rendered from their SVG at build time.
    librsvg2-bin
    # Stands in for the window's "MS Sans Serif" and "Arial" with Arial's metrics; without
    # it DejaVu Sans is used, whose captions overflow the fixed-size buttons and readings.
    fonts-liberation2
    # scripts/start.sh watches its processes with ps and pgrep.
    procps
    # The MODBUS RTU check and scan (modbus/) and the simulator's RS-485 side.
    libmodbus-dev
    # The register of changes: an SQLite file through Qt Sql, or a team's PostgreSQL
    # database through Qt's PostgreSQL driver.
    libqt6sql6-sqlite
    libqt6sql6-psql
    # The register's SHA-256 through OpenSSL's libcrypto (the processor's SHA
    # instructions): verify checks a million entries in seconds, not minutes.
    libssl-dev
)

xvfb=(
    xvfb
    xauth
)

package=(
    # cpack finds the package's dependencies with dpkg-shlibdeps.
    dpkg-dev
    lintian
)

test=(
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    # scripts/sanitize.sh and scripts/fuzz.sh: clang with its sanitizer and libFuzzer runtimes.
    clang
    # scripts/check-format.sh: every C++ file formatted as .clang-format says.
    clang-format
    libclang-rt-dev
    # The checks of the launcher and the AppStream metainfo.
    appstream
    desktop-file-utils
    # The start script's test looks for the window with xwininfo.
    x11-utils
    # The start-up benchmark watches the X server through xcb.
    libxcb1-dev
    # qv418k-cli: its bash completion is checked with the bash-completion framework.
    bash-completion
    # The window's controls read as a screen reader gets them: AT-SPI on a private D-Bus.
    at-spi2-core dbus-daemon python3-gi gir1.2-atspi-2.0
    # A real serial device server for the end-to-end tests of socket:// and rfc2217://.
    # The tests run its binary on ports of their own; its system service is kept from
    # starting (see below).
    ser2net
    # Independent MODBUS peers for the tests of modbus/: mbpoll polls the simulator's
    # RS-485 side, a pymodbus RTU server is a unit for the check and scan to find.
    mbpoll
    python3-pymodbus
    python3-serial
    # pymodbus's serial server imports it, and Debian's package does not depend on it.
    python3-serial-asyncio
    # The TLS device server tests make their CA, server and client certificates with it.
    openssl
    # bench/tls_hostile_memory.py takes qv418k-cli's peak memory from GNU time.
    time
    # The register's tests start a private PostgreSQL cluster (initdb, the server on a
    # Unix socket in a temporary folder); Debian's default cluster is kept from being
    # made (see below).
    postgresql
    # The register's certificate test reads the PDF's text back with pdftotext.
    poppler-utils
    # The Ansible collection (integrations/ansible): built, documented and run in playbooks
    # against simulated units.
    ansible-core
)

wanted=("${build[@]}")
for group in "$@"; do
    case "$group" in
    --xvfb) wanted+=("${xvfb[@]}") ;;
    --package) wanted+=("${package[@]}") ;;
    --test) wanted+=("${xvfb[@]}" "${package[@]}" "${test[@]}") ;;
    *)
        echo "usage: $0 [--xvfb] [--package] [--test]" >&2
        exit 2
        ;;
    esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
systemd() { [ -d /run/systemd/system ]; }

missing=()
for p in "${wanted[@]}"; do
    installed "$p" || missing+=("$p")
done

# Debian's ser2net package enables ser2net.service, whose default configuration serves
# /dev/ttyS0 and /dev/ttyS1 on localhost:2000 and 2001 and so holds those ports. The
# tests run only the ser2net program, on ports of their own. A service enabled before
# is the machine owner's choice: it is named, not changed.
note_ser2net_service()
{
    if installed ser2net && systemd && systemctl --quiet is-enabled ser2net.service 2>/dev/null; then
        echo "Note: ser2net.service is enabled on this machine and serves the serial ports in"
        echo "/etc/ser2net.yaml. The tests do not need it; to stop it for good, as root:"
        echo "    systemctl disable --now ser2net.service"
    fi
}

if [ ${#missing[@]} -eq 0 ]; then
    [[ " ${wanted[*]} " != *" ser2net "* ]] || note_ser2net_service
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "These Debian packages are missing: ${missing[*]}" >&2
        echo "Install them as root (su -c 'apt-get install ${missing[*]}'), or run this as root." >&2
        exit 1
    fi
    sudo="sudo"
else
    sudo=""
fi

installing_ser2net=""
[[ " ${missing[*]} " != *" ser2net "* ]] || installing_ser2net=1
# With systemd, the service is masked before the package is installed, so the package
# neither starts it now nor enables it for the next boot.
if [ -n "$installing_ser2net" ] && systemd; then
    echo "Masking ser2net.service before installing ser2net: the tests use only its program."
    $sudo systemctl mask ser2net.service
fi

# Debian's postgresql package would make a cluster "main" and start its server on port
# 5432. The tests run their own server in a temporary folder: postgresql-common is told
# not to make that cluster before the package is installed. A cluster made before is
# left as it is.
if [[ " ${missing[*]} " == *" postgresql "* ]]; then
    echo "Telling postgresql-common not to make its default cluster: the tests run their own."
    $sudo mkdir -p /etc/postgresql-common
    if [ -f /etc/postgresql-common/createcluster.conf ]; then
        $sudo sed -i 's/^#\?\s*create_main_cluster\s*=.*/create_main_cluster = false/' \
            /etc/postgresql-common/createcluster.conf
        grep -q '^create_main_cluster = false' /etc/postgresql-common/createcluster.conf ||
            echo "create_main_cluster = false" | $sudo tee -a /etc/postgresql-common/createcluster.conf >/dev/null
    else
        echo "create_main_cluster = false" | $sudo tee /etc/postgresql-common/createcluster.conf >/dev/null
    fi
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# UCF_FORCE_CONFFOLD: postgresql-common keeps the createcluster.conf written above.
$sudo env DEBIAN_FRONTEND=noninteractive UCF_FORCE_CONFFOLD=1 apt-get install -y -qq "${missing[@]}"

# Without systemd, the package's init script has started the service (unless a policy
# forbade it, as in containers): stop it and keep it from starting at boot.
if [ -n "$installing_ser2net" ] && ! systemd; then
    echo "Stopping the ser2net service the package started: the tests use only its program."
    $sudo update-rc.d ser2net disable >/dev/null 2>&1 || true
    $sudo /etc/init.d/ser2net stop >/dev/null 2>&1 || true
fi
[ -z "$installing_ser2net" ] || note_ser2net_service
