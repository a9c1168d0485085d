#!/usr/bin/env bash
# Installs every Debian package that building and testing Glimbra needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  cmake g++ make pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  libdeflate-dev zlib1g-dev libtiff-dev libopenexr-dev libqoi-dev libbrotli-dev
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth libx11-dev libxtst-dev x11-utils openbox
  # icon generation (icons/make-icons.sh)
  librsvg2-bin icoutils icnsutils
  # tools that make test fixtures and check outputs independently. Fixtures use
  # only the ImageMagick coders of libmagickcore itself: EXR and a few others
  # live in libmagickcore-6.q16-6-extra, a Recommends that this install leaves
  # out, so EXR fixtures are written with OpenEXR instead.
  imagemagick netpbm libtiff-tools webp libjpeg-turbo-progs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
