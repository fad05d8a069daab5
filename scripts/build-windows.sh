#!/usr/bin/env bash
# Cross-builds qv418k-config.exe and qv418k-cli.exe for 64-bit Windows on Debian 12, and
# packages them: an NSIS installer and a portable zip, in build-win/packages/.
#
#   scripts/build-windows.sh [--test] [--qt-archive FILE | --qt-source]
#
# Qt for Windows (qtbase 6.4.2, MinGW-w64) comes from an archive when there is one: the
# one given, or ../shared/windows/qt6.4.2-mingw64.tar.xz beside the clone; its checksum
# (SHA256SUMS beside it) is checked. Otherwise it is built from Debian's qt6-base source
# with the configure line below (about 26 minutes on 2 cores) into build-win/qt-build.
# --test runs the tests under Wine afterwards: the unit tests (ctest) and
# scripts/windows-e2e.sh (which needs the Linux build's simulator, build/qv418k-sim), and
# scripts/windows-tls.sh (the same simulator behind Debian's ser2net with TLS).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

run_tests=0
qt_archive=""
qt_source=0
while [ $# -gt 0 ]; do
    case "$1" in
    --test) run_tests=1 ;;
    --qt-archive) qt_archive="$2"; shift ;;
    --qt-source) qt_source=1 ;;
    *) echo "build-windows.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

build=${QV_WIN_BUILD:-$root/build-win}
jobs=${QV_JOBS:-2}
triple=x86_64-w64-mingw32
gcc_runtime=/usr/lib/gcc/$triple/12-posix
mingw_lib=/usr/$triple/lib

# --- Packages ---------------------------------------------------------------------------
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          qt6-base-dev-tools googletest wine64 nsis zip xz-utils ccache
          # the manuals and the profile format as HTML documents in the packages
          mandoc cmark-gfm)
[ "$qt_source" = 1 ] && packages+=(dpkg-dev perl python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# --- Qt for Windows ---------------------------------------------------------------------
# Beside the clone; for a git worktree, beside the main clone too.
if [ -z "$qt_archive" ] && [ "$qt_source" = 0 ]; then
    for top in "$(git rev-parse --show-toplevel 2>/dev/null || echo "$root")" \
               "$(cd "$(git rev-parse --git-common-dir 2>/dev/null || echo .)/.." && pwd)"; do
        if [ -f "$top/../shared/windows/qt6.4.2-mingw64.tar.xz" ]; then
            qt_archive=$top/../shared/windows/qt6.4.2-mingw64.tar.xz
            break
        fi
    done
    [ -n "$qt_archive" ] || echo "build-windows.sh: no Qt archive found; building Qt from source"
fi
mkdir -p "$build"
if [ -n "$qt_archive" ]; then
    qt_prefix=$build/qt/qt6.4.2-mingw64
    sums=$(dirname "$qt_archive")/SHA256SUMS
    [ -f "$sums" ] || { echo "build-windows.sh: no SHA256SUMS beside $qt_archive" >&2; exit 1; }
    expected=$(awk -v f="$(basename "$qt_archive")" '$2 == f || $2 == "*"f {print $1}' "$sums")
    actual=$(sha256sum "$qt_archive" | cut -d' ' -f1)
    if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
        echo "build-windows.sh: $qt_archive does not match its checksum in $sums" >&2
        exit 1
    fi
    if [ ! -f "$build/qt/.unpacked-$actual" ]; then
        rm -rf "$build/qt"
        mkdir -p "$build/qt"
        tar xJf "$qt_archive" -C "$build/qt"
        touch "$build/qt/.unpacked-$actual"
    fi
else
    qt_prefix=$build/qt-build/prefix
    if [ ! -f "$qt_prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
        if ! grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
            # Same keyring as Debian's own entry: apt refuses two Signed-By for one source.
            printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
                "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
                $sudo tee /etc/apt/sources.list.d/qv-deb-src.sources >/dev/null
            $sudo apt-get update -qq
        fi
        mkdir -p "$build/qt-build/src" "$build/qt-build/obj"
        (cd "$build/qt-build/src" && [ -d qtbase-everywhere-src-6.4.2 ] || apt-get source qt6-base)
        cp "$root/cmake/mingw-w64-x86_64.cmake" "$build/qt-build/toolchain.cmake"
        (cd "$build/qt-build/obj" &&
            ../src/qtbase-everywhere-src-6.4.2/configure -prefix "$qt_prefix" \
                -xplatform win32-g++ -qt-host-path /usr \
                -release -shared -opensource -confirm-license \
                -nomake examples -nomake tests -nomake benchmarks -nomake manual-tests \
                -nomake minimal-static-tests \
                -no-opengl -no-dbus -no-feature-sql -no-feature-printsupport \
                -no-feature-tabletevent -no-feature-vulkan -no-openssl -no-icu \
                -no-feature-direct2d -no-feature-directwrite3 \
                -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
                -no-feature-fontconfig \
                -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$build/qt-build/toolchain.cmake" \
                -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake &&
            cmake --build . --parallel "$jobs" && cmake --install .)
    fi
fi

# --- libmodbus for Windows (the MODBUS side), beside the Qt archive, checked the same way
modbus_archive=$(dirname "${qt_archive:-$root/../shared/windows/x}")/libmodbus3.1.6-mingw64.tar.xz
modbus_prefix=""
if [ -f "$modbus_archive" ]; then
    sum=$(sha256sum "$modbus_archive" | cut -d' ' -f1)
    grep -q "^$sum [ *]libmodbus3.1.6-mingw64.tar.xz$" "$(dirname "$modbus_archive")/SHA256SUMS" ||
        { echo "build-windows.sh: $modbus_archive does not match its checksum" >&2; exit 1; }
    [ -f "$build/libmodbus/.unpacked-$sum" ] || { rm -rf "$build/libmodbus" && mkdir -p "$build/libmodbus" &&
        tar xJf "$modbus_archive" -C "$build/libmodbus" && touch "$build/libmodbus/.unpacked-$sum"; }
    modbus_prefix=$build/libmodbus/libmodbus3.1.6-mingw64
else
    echo "build-windows.sh: no $modbus_archive; building without the MODBUS side" >&2
fi

# --- The programs -----------------------------------------------------------------------
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
tests=ON
[ "$run_tests" = 1 ] || tests=OFF
cmake -S "$root" -B "$build/obj" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=$tests -DQV_LIBMODBUS_ROOT="$modbus_prefix" \
    "${launcher[@]}"
cmake --build "$build/obj" -j"$jobs"

# --- The packages -----------------------------------------------------------------------
# The install tree, then the DLLs the programs need (followed through their imports, so
# only those), the platform and style plugins, all stripped.
version=$(sed -n 's/^project(qv418k-config VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$build/stage
rm -rf "$stage"
cmake --install "$build/obj" --prefix "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/sqldrivers" "$stage/tls"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# Loaded at run time, so no program imports them: the register's SQLite driver, and
# Schannel for device servers behind TLS.
cp "$qt_prefix/plugins/sqldrivers/qsqlite.dll" "$stage/sqldrivers/"
cp "$qt_prefix/plugins/tls/qschannelbackend.dll" "$stage/tls/"
# Qt finds its plugins beside the programs with this file.
printf '[Paths]\nPrefix = .\nPlugins = .\n' >"$stage/qt.conf"

dll_dirs=("$qt_prefix/bin" "$gcc_runtime" "$mingw_lib" ${modbus_prefix:+"$modbus_prefix/bin"})
imports() { "$triple-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll "$stage"/sqldrivers/*.dll "$stage"/tls/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(imports "$file"); do
        [ -e "$stage/$dll" ] && continue
        for dir in "${dll_dirs[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$stage/"
                queue+=("$stage/$dll")
                break
            fi
        done # not found: a system DLL of Windows
    done
done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$triple-strip" --strip-unneeded

packages_dir=$build/packages
mkdir -p "$packages_dir"
zip_name=qv418k-config-$version-win64
rm -rf "$build/zip" "$packages_dir/$zip_name.zip"
mkdir -p "$build/zip"
cp -r "$stage" "$build/zip/$zip_name"
(cd "$build/zip" && zip -q -r -9 "$packages_dir/$zip_name.zip" "$zip_name")
# The installer's lists: every file and folder of the install tree, each installed and
# removed by name (folders deepest first on removal).
files=$build/install-files.nsh
unfiles=$build/uninstall-files.nsh
: >"$files"
: >"$unfiles"
while IFS= read -r dir; do
    win=${dir//\//\\}
    echo "SetOutPath \"\$INSTDIR${win:+\\$win}\"" >>"$files"
    find "$stage/$dir" -maxdepth 1 -type f -printf '%P\n' | sort | while IFS= read -r f; do
        echo "File \"$stage/${dir:+$dir/}$f\"" >>"$files"
        echo "Delete \"\$INSTDIR\\${win:+$win\\}$f\"" >>"$unfiles"
    done
done < <(cd "$stage" && find . -type d -printf '%P\n' | sort)
(cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | sort -r) | while IFS= read -r dir; do
    echo "RMDir \"\$INSTDIR\\${dir//\//\\}\"" >>"$unfiles"
done
echo 'SetOutPath "$INSTDIR"' >>"$files"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DUNFILES="$unfiles" \
    -DOUTFILE="$packages_dir/qv418k-config-$version-setup.exe" \
    -DICON="$root/packaging/windows/qv418k-config.ico" \
    "$root/packaging/windows/installer.nsi"
ls -l "$packages_dir"

# --- Tests under Wine -------------------------------------------------------------------
if [ "$run_tests" = 1 ]; then
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d /tmp/qv-wine.XXXXXX)
    trap 'WINEPREFIX=$WINEPREFIX timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
    # The first start sets the prefix up (6-17 s); later ones take well under a second.
    timeout 120 env WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    # A test that waits on timers may miss under Wine on a loaded machine (the RFC 2217
    # test's pieces must come within the 100 ms settle time): each gets up to three tries.
    ctest --test-dir "$build/obj" -j"$jobs" --output-on-failure --repeat until-pass:3
    bash "$root/scripts/windows-e2e.sh" "$build"
    bash "$root/scripts/windows-tls.sh" "$build" # qv418k-cli.exe over TLS (Schannel), ser2net
fi
