#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the data generators need.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake g++ gcc make binutils pkg-config dpkg-dev
  libgtest-dev libbenchmark-dev
  python3 python3-xraydb python3-xraylib python3-fisx python3-pymca5
  libfltk1.3-dev xvfb xauth xfonts-base fonts-dejavu-core xdotool imagemagick x11-utils
  libcli11-dev libtomlplusplus-dev nlohmann-json3-dev librsvg2-bin
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  python3-pip python3-venv python3-wheel python3-setuptools python3-numpy python3-h5py python3-dask python3-distributed
  python3-pytest python3-matplotlib
  libcpp-httplib-dev chromium chromium-driver python3-selenium jupyter-nbconvert python3-ipykernel
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
