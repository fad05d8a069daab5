#!/usr/bin/env bash
# qv418k-cli.exe under Wine, with Qt's Schannel TLS backend (tls/qschannelbackend.dll as
# packaged), against Debian's ser2net with a TLS accepter on 127.0.0.1
# (telnet(rfc2217),ssl(...),tcp) in front of the Linux simulator:
#   - an unknown server refused with its fingerprint; read with --trust FINGERPRINT, then
#     read again as a server kept in %LOCALAPPDATA%\qv418k\known-servers;
#   - read with the server verified against a CA file (?ca=Z:\...\ca.crt): KNOWN to fail
#     under Wine 8.0 (see below);
#   - the server's certificate replaced (same name, another CA): refused as a possible
#     impersonation with both fingerprints when pinned, and as not signed by the CA with ?ca=.
#   usage: windows-tls.sh BUILD-WIN-DIR   (as scripts/build-windows.sh left it)
# QV_TLS_KEY=rsa makes RSA-2048 certificates instead of EC P-256 ones.
#
# ser2net's accepter is ssl(...),tcp here, not tcp(nodelay) as the README recommends: under
# Wine 8.0 (Debian's wine64 8.0~repack-4) a TLS open to a server that answers at once on
# loopback stalls until its deadline. Qt's TLS socket pauses its socket notifiers while it
# flushes a handshake flight or a record (WSAAsyncSelect mask 0, send, mask FD_READ|...);
# an answer that arrives between the send and the new mask is never posted as FD_READ by
# Wine, though Windows posts it for data already waiting when the mask is set; the open
# then waits for the server's next bytes, or its deadline (4 of 4 opens with a 3 s
# deadline ended so, the handshake flight or the RFC 2217 acknowledgements unseen). Plain
# rfc2217:// to the same tcp(nodelay) accepter is not affected (no pause around its
# writes). With tcp alone the server's later records come after the new mask and carry
# the earlier ones with them. QV_TLS_NODELAY=1 runs the same checks against tcp(nodelay).
# Needs ser2net and openssl (Debian packages), and build/qv418k-sim (the Linux build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:?usage: windows-tls.sh BUILD-WIN-DIR}" && pwd)
cli=$build/stage/qv418k-cli.exe
key_kind=${QV_TLS_KEY:-ec}

sim=${QV_SIM:-$root/build/qv418k-sim}
if [ ! -x "$sim" ]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" -j2 --target qv418k-sim
fi
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$ser2net" ] || { echo "windows-tls: ser2net is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/qv-win-tls.XXXXXX)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$work/prefix
    own_prefix=1
fi
# The packaged DLLs and plugins only: what a user gets.
export QV_WINE_DLL_DIRS=""
export QV_WINE_TIMEOUT=${QV_WINE_TIMEOUT:-120}
sim_pid=""
server_pid=""
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        timeout 10 tail --pid="$server_pid" -f /dev/null 2>/dev/null || true
        server_pid=""
    fi
}
cleanup() {
    timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
    stop_server
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        timeout 10 tail --pid="$sim_pid" -f /dev/null 2>/dev/null || true
    fi
    exec 7>&- 2>/dev/null || true
    [ "$own_prefix" = 1 ] && rm -rf "$WINEPREFIX"
    rm -rf "$work"
}
trap cleanup EXIT

# check and wine_run, shared with the other Windows test script.
source "$root/scripts/windows-checks.sh"
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# --- Certificates: a CA, the server's (localhost, 127.0.0.1), an impostor's -----------
certs=$work/certs
mkdir -p "$certs"
new_key() {
    if [ "$key_kind" = rsa ]; then
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null
    else
        openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"
    fi
    chmod 600 "$1"
}
make_ca() { # make_ca NAME SUBJECT
    new_key "$certs/$1.key"
    openssl req -x509 -new -key "$certs/$1.key" -subj "$2" -days 30 -out "$certs/$1.crt"
}
make_server() { # make_server NAME CA
    new_key "$certs/$1.key"
    openssl req -new -key "$certs/$1.key" -subj /CN=localhost -out "$certs/$1.csr"
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' \
        >"$certs/$1.ext"
    openssl x509 -req -in "$certs/$1.csr" -CA "$certs/$2.crt" -CAkey "$certs/$2.key" \
        -CAcreateserial -days 30 -extfile "$certs/$1.ext" -out "$certs/$1.crt" 2>/dev/null
}
make_ca ca "/CN=Plant Test CA"
make_ca otherca "/CN=Someone Else's CA"
make_server server ca
make_server impostor otherca
fingerprint() { echo "SHA256:$(openssl x509 -noout -fingerprint -sha256 -in "$1" | cut -d= -f2)"; }
server_fp=$(fingerprint "$certs/server.crt")
impostor_fp=$(fingerprint "$certs/impostor.crt")

# --- The simulator on a pseudo-terminal, ser2net with TLS in front of it ----------------
mkfifo "$work/sim.ctl"
"$sim" --link "$work/sim" <"$work/sim.ctl" >"$work/sim.log" 2>&1 &
sim_pid=$!
exec 7>"$work/sim.ctl"
for _ in $(seq 100); do [ -e "$work/sim" ] && break; sleep 0.1; done
[ -e "$work/sim" ] || { echo "windows-tls: the simulator did not start" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
listening() { # the port in LISTEN state in the kernel's table (connecting would open the device)
    local hex
    hex=$(printf '0100007F:%04X' "$port")
    awk -v a="$hex" '$2 == a && $4 == "0A" {found=1} END {exit !found}' /proc/net/tcp
}
start_server() { # start_server CERT-NAME
    stop_server
    for _ in $(seq 50); do listening || break; sleep 0.1; done
    cat >"$work/ser2net.yaml" <<EOF
connection: &qv418k
  accepter: telnet(rfc2217),ssl(key=$certs/$1.key,cert=$certs/$1.crt),$tcp,127.0.0.1,$port
  connector: serialdev,$work/sim,9600n81,local
EOF
    "$ser2net" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >>"$work/ser2net.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do listening && return 0; sleep 0.1; done
    echo "windows-tls: ser2net does not listen on 127.0.0.1:$port" >&2
    cat "$work/ser2net.log" >&2
    return 1
}
tcp=tcp
[ "${QV_TLS_NODELAY:-0}" = 1 ] && tcp="tcp(nodelay)"
address=rfc2217+tls://127.0.0.1:$port
with_ca="$address?ca=$(winpath "$certs/ca.crt")"

# Wine's prefix, set up once (6-17 s).
timeout 120 env WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d" WINEDEBUG=-all \
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
echo "windows-tls: $(/usr/lib/wine/wine64 --version), $key_kind keys, ser2net ssl(...),$tcp on 127.0.0.1:$port"

start_server server

# cli_read EXPECTED-STATUS [ARGUMENTS...]: qv418k-cli.exe read; its output in $work/read.*
cli_read() {
    local want=$1 status=0
    shift
    # A generous deadline: Schannel's first start under Wine on a loaded machine is slow.
    wine_run "$cli" read --timeout 10000 "$@" >"$work/read.out" 2>"$work/read.err" || status=$?
    tr -d '\r' <"$work/read.err" >"$work/read.err.txt"
    echo "exit status $status"
    cat "$work/read.err.txt"
    [ "$status" -eq "$want" ]
}
read_profile() { grep -q '"ad2_urv": "050.0"' "$work/read.out" || { cat "$work/read.out"; return 1; }; }

unknown_refused() {
    cli_read 3 --port "$address" || return 1
    grep -qF "not known to this computer" "$work/read.err.txt" &&
        grep -qF -- "--trust $server_fp" "$work/read.err.txt"
}
check "unknown server refused with its fingerprint" unknown_refused

trusted_then_kept() {
    cli_read 0 --port "$address" --trust "$server_fp" || return 1
    read_profile || return 1
    cli_read 0 --port "$address" || return 1
    read_profile
}
check "read with --trust, then again as a kept server" trusted_then_kept

# Under Wine 8.0, ?ca= cannot work: Qt's Schannel backend puts the CA file's certificates
# into a Windows store through PFXImportCertStore (a PKCS#12 blob with certificates and no
# key); Wine's crypt32 parses it with GnuTLS, which fails ("GnuTLS error: The requested
# data were not available", from gnutls_pkcs12_simple_parse), so the store is left out,
# CertGetCertificateChain finds no issuer (CERT_TRUST_IS_PARTIAL_CHAIN) and Qt reports
# "The issuer certificate could not be found". That outcome is shown as KNOWN; any other
# failure fails, and a pass says the check can be made binding.
ca_known=0
verified_by_ca() {
    cli_read 0 --port "$with_ca" && read_profile
}
if verified_by_ca >"$work/ca.out" 2>&1; then
    echo "PASS  read with the server verified against ?ca= (Wine's PKCS#12 import works now)"
elif grep -qF "The issuer certificate could not be found" "$work/read.err.txt" &&
    grep -qF "GnuTLS error: The requested data were not available" "$work/read.err.txt"; then
    ca_known=1
    echo "KNOWN read with the server verified against ?ca=: Wine's PFXImportCertStore" \
        "refused the CA store (GnuTLS), the issuer was not found"
else
    echo "FAIL  read with the server verified against ?ca="
    sed 's/^/    /' "$work/ca.out" | tail -20
    failures=$((failures + 1))
fi

start_server impostor
impersonation_refused() {
    cli_read 3 --port "$address" || return 1
    grep -qF "impersonation" "$work/read.err.txt" && grep -qF "$server_fp" "$work/read.err.txt" &&
        grep -qF "$impostor_fp" "$work/read.err.txt"
}
check "changed certificate refused as impersonation, both fingerprints named" impersonation_refused

other_ca_refused() {
    cli_read 3 --port "$with_ca" || return 1
    grep -qF "is not signed by a CA in" "$work/read.err.txt"
}
if [ "$ca_known" = 1 ]; then
    # Every server is refused with ?ca= then: the check would prove nothing.
    echo "SKIP  certificate from another CA refused with ?ca= (no CA is taken under this Wine)"
else
    check "certificate from another CA refused with ?ca=" other_ca_refused
fi

echo "quit" >&7 || true
if [ "$failures" -gt 0 ]; then
    echo "windows-tls: $failures failed"
    exit 1
fi
echo "windows-tls: all passed"
