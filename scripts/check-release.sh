#!/usr/bin/env bash
# Builds what a user builds from a clean checkout without the presets: the
# Release configuration (-O3, where GCC warns differently than at the presets'
# levels) of the library and assay alone, tests, benchmarks and probebench off
# to keep this quick, in build-release/. Then packages it as a .deb for /usr and
# checks the package's contents and dependencies without installing it.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
    echo "check-release: $*" >&2
    exit 1
}

build_dir=build-release
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DASSAY_WARNINGS_AS_ERRORS=ON -DASSAY_BUILD_CLI=ON -DASSAY_BUILD_TESTS=OFF \
    -DASSAY_BUILD_BENCHMARKS=OFF -DASSAY_BUILD_PROBEBENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
"$build_dir/out/assay" --version

(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/assaycore_*.deb)
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for file in /usr/bin/assay /usr/include/assaycore.h /usr/share/assaycore/profiles/default.toml \
    /usr/share/doc/assaycore/LICENSE /usr/lib/python3/dist-packages/assay/__init__.py \
    /usr/lib/python3/dist-packages/assay/_installed.py; do
    grep -qx "\.$file" <<<"$contents" || fail "$deb lacks $file"
done
for pattern in 'libassaycore\.so\.0\.[0-9.]*$' 'xrayxsct\.dat$' 'pkgconfig/assaycore\.pc$' \
    'cmake/assaycore/assaycoreConfig\.cmake$'; do
    grep -q "$pattern" <<<"$contents" || fail "$deb has no file matching $pattern"
done
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libstdc++6' <<<"$depends" || fail "$deb depends on '$depends', without libstdc++6"
echo "check-release: $deb, depends on $depends"
