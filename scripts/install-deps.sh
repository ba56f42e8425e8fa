#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 xvfb socat xdotool imagemagick x11-utils python3 zip unzip e2fsprogs util-linux
  libstb-dev chromium
  prometheus prometheus-node-exporter
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# The tests run Prometheus and the node exporter themselves: their packages' services must
# not start (a machine without an init system, or a CI run, has nothing to start them with).
no_services=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${sudo_cmd[@]}" chmod 755 /usr/sbin/policy-rc.d
  no_services=1
fi
# With recommends: Wine draws text with fonts-wine and libxrender, as the tests were run.
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
if [ -n "$no_services" ]; then
  "${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d
fi
