#!/usr/bin/env bash
# Installs the Debian packages yarv needs to build, run and test, skipping what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libboost-dev libboost-system-dev libboost-log-dev libboost-thread-dev
  libprotobuf-dev protobuf-compiler
  nlohmann-json3-dev
  libncurses-dev
  libfreetype-dev
  libpng-dev libpng++-dev zlib1g-dev
  libicu-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xfonts-utils xfonts-base gzip
  tmux
  groff-base man-db dpkg-dev file systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "yarv needs these Debian packages: ${missing[*]}" >&2
  echo "Run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
