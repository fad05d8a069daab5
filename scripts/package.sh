#!/usr/bin/env bash
# Builds the Debian package: only what it holds (the three programs, their manual pages,
# the launcher, icons and metainfo), in a build folder of its own without the tests and
# benchmarks, then checks it with lintian. Prints the package's path; fails when lintian
# reports an error or a warning.
#
#   bash scripts/package.sh     # writes build-deb/qv418k-config_VERSION_ARCH.deb
#
# QV_PACKAGE_DIR sets the build folder (default build-deb).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${QV_PACKAGE_DIR:-build-deb}"

bash scripts/install-deps.sh --package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$dir" -j2
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)
deb="$(ls "$dir"/*.deb)"
# Root is fine here: lintian only unpacks and reads the package.
lintian_status=0
lintian --display-info --fail-on error,warning "$deb" >"$dir/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$dir/lintian.log" || true
echo "Package: $deb"
echo "Install it as root with: apt-get install ./$deb"
if [ "$lintian_status" -ne 0 ]; then
    echo "lintian reported the errors or warnings above (exit status $lintian_status)" >&2
    exit "$lintian_status"
fi
echo "lintian: no error or warning"
