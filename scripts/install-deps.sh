#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the demo need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libasio-dev libssl-dev zlib1g-dev libyaml-cpp-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-websockets libhamlib-utils socat openssl procps
  python3-pytest xdg-utils desktop-file-utils man-db groff-base bash-completion dpkg-dev file gzip
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis zip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
