#!/usr/bin/env bash
# Installs an already built tree (default: build/, from scripts/test.sh) into a
# temporary prefix and uses the installation as a user would: the files where
# they belong, assay's demo from another folder, and a C host built once with
# pkg-config and once with CMake's find_package; the Python package with pip in
# a virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-install: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# The library folder is whatever GNUInstallDirs chose; the pkg-config file is in it.
pc_file=$(find "$prefix" -name assaycore.pc -path '*/pkgconfig/*')
[ -n "$pc_file" ] || fail "no pkgconfig/assaycore.pc installed"
libdir=$(dirname "$(dirname "$pc_file")")
export PKG_CONFIG_PATH=$(dirname "$pc_file")
version=$(pkg-config --modversion assaycore)
[ "$(pkg-config --variable=libdir assaycore)" = "$libdir" ] ||
    fail "assaycore.pc names libdir $(pkg-config --variable=libdir assaycore), not $libdir"

for file in \
    "$libdir/libassaycore.so.$version" "$libdir/xrayxsct.dat" \
    "$libdir/cmake/assaycore/assaycoreConfig.cmake" \
    "$libdir/cmake/assaycore/assaycoreConfigVersion.cmake" \
    "$prefix/include/assaycore.h" "$prefix/bin/assay" "$prefix/bin/probebench" \
    "$prefix/share/assaycore/profiles/default.toml" \
    "$prefix/share/doc/assaycore/README.md" "$prefix/share/doc/assaycore/LICENSE"; do
    [ -f "$file" ] || fail "missing ${file#"$prefix"/}"
done

# libassaycore.so -> libassaycore.so.0 -> libassaycore.so.<version>, and the soname says .so.0.
major=${version%%.*}
[ "$(readlink "$libdir/libassaycore.so")" = "libassaycore.so.$major" ] ||
    fail "libassaycore.so points to '$(readlink "$libdir/libassaycore.so")'"
[ "$(readlink "$libdir/libassaycore.so.$major")" = "libassaycore.so.$version" ] ||
    fail "libassaycore.so.$major points to '$(readlink "$libdir/libassaycore.so.$major")'"
soname=$(objdump -p "$libdir/libassaycore.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libassaycore.so.$major" ] || fail "soname is '$soname'"
sh tests/host/check_exports.sh "$libdir/libassaycore.so" >/dev/null ||
    fail "installed library exports: $(sh tests/host/check_exports.sh "$libdir/libassaycore.so")"

# The installed program runs on the installed library and profile, from anywhere.
# assay carries the engine itself; it must need nothing from the build tree.
if ldd "$prefix/bin/assay" | grep -q -e "not found" -e "$PWD/build"; then
    fail "installed assay needs: $(ldd "$prefix/bin/assay" | grep -e "not found" -e "$PWD/build")"
fi
[ "$("$prefix/bin/assay" --version)" = "assay $version (assaycore engine)" ] ||
    fail "assay --version says '$("$prefix/bin/assay" --version)', the package is $version"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && "$prefix/bin/assay" demo --dir "$work/demo" >"$work/demo.log" 2>&1) ||
    fail "installed assay demo failed: $(cat "$work/demo.log")"
[ -s "$work/demo/steel-unknown.msa" ] || fail "the demo wrote no spectra into $work/demo"
[ -s "$work/demo/soil-srm2586.svg" ] || fail "the installed demo found no bundled measured spectrum"

# A C host linked with the flags pkg-config gives.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/pkg-config-host" tests/install/linked_host.c \
    $(pkg-config --cflags --libs assaycore) -Wl,-rpath,"$libdir"
"$work/pkg-config-host" >/dev/null || fail "pkg-config host: $("$work/pkg-config-host")"

# The same host from a CMake project with find_package(assaycore).
cmake -S tests/install/find_package -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/cmake-host.log" 2>&1 || fail "find_package project: $(cat "$work/cmake-host.log")"
cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 ||
    fail "find_package project: $(cat "$work/cmake-host.log")"
[ "$(cat "$work/cmake-host/assaycore-version")" = "$version" ] ||
    fail "the CMake package is version $(cat "$work/cmake-host/assaycore-version"), pkg-config says $version"
"$work/cmake-host/linked_host" >/dev/null || fail "find_package host: $("$work/cmake-host/linked_host")"
"$work/cmake-host/modern_host" >/dev/null || fail "find_package libassay host: $("$work/cmake-host/modern_host" 2>&1)"

# A host of libassay linked with the flags pkg-config gives for it.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/pkg-config-modern-host" tests/install/modern_host.c \
    $(pkg-config --cflags --libs assay) -Wl,-rpath,"$libdir"
"$work/pkg-config-modern-host" >/dev/null ||
    fail "pkg-config libassay host: $("$work/pkg-config-modern-host" 2>&1)"

# The Python package, installed the supported way on Debian in one step: pip
# refuses the system interpreter (externally managed), so into a virtual
# environment that sees Debian's numpy, h5py, matplotlib and dask, with no
# package index. pip builds libassay itself (here from the tested build, which
# it brings up to date) and bundles it with its data; nothing is copied by hand.
/usr/bin/python3 -m venv --system-site-packages "$work/venv" ||
    fail "no virtual environment (apt-get install python3-venv)"
ASSAY_BUILD_DIR=$build_dir bash scripts/build-wheel.sh "$work/wheel" >"$work/pip.log" 2>&1 &&
    "$work/venv/bin/python" -m pip install --quiet --no-index "$work"/wheel/assay-*.whl \
        >>"$work/pip.log" 2>&1 || fail "pip install ./python: $(cat "$work/pip.log")"
found=$(cd "$work/elsewhere" && env -u ASSAY_LIBRARY "$work/venv/bin/python" -c \
    'import assay._lib as l; print(l.find_library())')
case "$found" in
"$work/venv/"*) ;;
*) fail "the installed package loads $found, not its own libassay.so" ;;
esac
(cd "$work/elsewhere" && env -u ASSAY_LIBRARY "$work/venv/bin/assay-py" simulate-map --quiet \
    --rows 3 --columns 3 --channels 1024 --gain-ev 20 map.h5 &&
    env -u ASSAY_LIBRARY "$work/venv/bin/assay-py" map --quiet --no-png --fit-only \
        --elements Fe,Cr,Ni --dataset spectra --output amounts.h5 map.h5) \
    >"$work/py-map.log" 2>&1 || fail "installed assay-py map: $(cat "$work/py-map.log")"
grep -q "9 of 9 pixels analysed" "$work/py-map.log" ||
    fail "installed assay-py map: $(cat "$work/py-map.log")"

# cmake --install put the package where the system's Python looks (under the
# prefix), and it finds the installed libassay relative to itself.
pydir=$(find "$prefix" -path '*/dist-packages/assay/__init__.py' -printf '%h\n' | head -1)
[ -n "$pydir" ] || fail "cmake --install put no Python package under the prefix"
found=$(cd "$work/elsewhere" && env -u ASSAY_LIBRARY PYTHONPATH="$(dirname "$pydir")" \
    /usr/bin/python3 -c 'import assay, assay._lib as l; print(l.find_library()); assay.Analyser().element_lines("Fe")')
case "$found" in
"$libdir/libassay.so"*) ;;
*) fail "the system-installed package loads '$found', not $libdir/libassay.so" ;;
esac

echo "check-install: assaycore $version installs and works in a temporary prefix"
