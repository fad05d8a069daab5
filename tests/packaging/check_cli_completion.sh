#!/usr/bin/env bash
# The bash completion of qv418k-cli offers the subcommands and each one's options, as
# bash-completion would call it for a partly typed command line.
# Usage: check_cli_completion.sh COMPLETION_FILE
set -uo pipefail
source "$(dirname "$0")/lib.sh"

completion=$1
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "SKIP: bash-completion is not installed"; exit $SKIP; }
# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1090
source "$completion"

# offers "COMMAND LINE" "EXPECTED WORDS...": completing the last word of the line gives
# exactly these words, in any order.
offers() {
    local line=$1
    shift
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _qv418k_cli
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$got" = "$expected" ] || fail "'$line' offers [$got], expected [$expected]"
    echo "ok: '$line' -> $got"
}

offers "qv418k-cli " ports identify read write diff monitor modbus apply commission --help --version
offers "qv418k-cli commission plan.csv --b" --bench
offers "qv418k-cli mo" monitor modbus
offers "qv418k-cli modbus " check scan --help
offers "qv418k-cli modbus scan --a" --addresses --answer-ms
offers "qv418k-cli modbus check --a" --address --answer-ms
offers "qv418k-cli modbus check --parity " None Odd Even
offers "qv418k-cli monitor --" --port --timeout --trace --trust --help --interval --count
offers "qv418k-cli write golden.json --n" --no-verify --no-register
offers "qv418k-cli apply golden.json --port /dev/ttyUSB0 --r" --register --reason
offers "qv418k-cli commission plan.csv --no-" --no-register
offers "qv418k-cli apply golden.json --o" --operator
offers "qv418k-cli apply golden.json --reason " 
offers "qv418k-cli read --o" --output --output-dir
offers "qv418k-cli diff golden.json --r" --record
offers "qv418k-cli read --port /dev/ttyUSB0 --i" --identify
offers "qv418k-cli ports --" --json --help
offers "qv418k-cli identify --port sock" socket:// socket+tls://
offers "qv418k-cli read --port rfc" rfc2217:// rfc2217+tls://
offers "qv418k-cli monitor --interval " 

# After --port a path is completed as a path, from the working directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/units"
touch "$scratch/units/ttyA" "$scratch/units/ttyB"
cd "$scratch" || fail "cannot enter $scratch"
offers "qv418k-cli identify --port units/tty" units/ttyA units/ttyB
offers "qv418k-cli identify --port ./units/ttyA" ./units/ttyA
cd - >/dev/null || true
echo "PASS: completion offers the subcommands and their options"
