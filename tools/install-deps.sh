#!/bin/sh
# Installs every Debian package that building, running and testing Cindervale needs.
# Safe to run again: apt-get skips what is already there.
set -e
PKGS="build-essential cmake ninja-build pkg-config git
libsdl1.2-dev libsdl-image1.2-dev libgl-dev libglu1-mesa-dev libglew-dev
libopenal-dev libalut-dev libogg-dev libvorbis-dev
libcegui-mk2-dev libcegui-mk2-data liblua5.1-0-dev libftgl-dev libfreetype-dev
libbullet-dev libenet-dev
xvfb xauth x11-apps xdotool libgl1-mesa-dri mesa-utils fonts-liberation2 fonts-dejavu-core
libgtest-dev libgmock-dev googletest libbenchmark-dev
libssl-dev libpng-dev python3 imagemagick
clang libclang-rt-14-dev"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
