#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# packages that are missing are installed, so a machine that has them all is
# left alone and the script returns at once.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config python3
  libsqlite3-dev sqlite3
  libpcre2-dev
  libtidy-dev
  libxml2-dev
  libthrift-dev thrift-compiler libboost-dev
  libcurl4-openssl-dev libssl-dev
  nettle-dev
  zlib1g-dev
  libicu-dev tzdata
  libgraphicsmagick++1-dev
  libpoppler-cpp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
