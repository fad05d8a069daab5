# Sourced by the Windows test scripts (windows-e2e.sh, windows-tls.sh) once they have set
# `root` (the repository) and `work` (their scratch folder): how a check is run and told,
# and how a Windows program is started under Wine.

failures=0

# check NAME COMMAND...: runs it, prints PASS or FAIL (with the end of its output) and
# counts a failure; a Qt Test program's totals are shown under its PASS.
check()
{
    local name=$1
    shift
    if "$@" >"$work/out" 2>"$work/err"; then
        echo "PASS  $name"
        grep -hE '^(Totals:|QINFO)' "$work/out" "$work/err" | sed 's/^/      /' || true
    else
        echo "FAIL  $name (exit $?)"
        sed 's/^/    /' "$work/out" "$work/err" | tail -40
        failures=$((failures + 1))
    fi
}

wine_run() { bash "$root/scripts/wine-run.sh" "$@"; }
