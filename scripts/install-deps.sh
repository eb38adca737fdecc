#!/usr/bin/env bash
# Installs every Debian package the client, its tests, benchmarks and fuzz targets need.
# Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl ca-certificates zlib1g-dev
  util-linux
  libsdl2-dev xvfb xauth
  libsdl2-ttf-dev fonts-dejavu-core libfontconfig-dev
  openbox xdotool x11-utils xclip libx11-dev libxfixes-dev libpng-dev
  libcups2-dev cups-bsd xdg-utils uuid-dev
  libopus-dev libogg-dev libvorbis-dev libswresample-dev libavutil-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
fi
