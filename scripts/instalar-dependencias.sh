#!/usr/bin/env bash
# Installs every Debian package that building zarvo, packaging it and running its tests need.
# Used by the README's commands and by CI, so the list lives in one place.
set -euo pipefail

PACOTES=(
  # toolchain (clang and its libFuzzer runtime for scripts/testar-fuzz.sh)
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev
  # the Debian package (scripts/empacotar.sh): dpkg-shlibdeps, and file, which CPack
  # asks which installed files are ELF programs
  dpkg-dev file
  # its checks (scripts/verificar-pacote.sh): lintian, and groff for the manual pages
  lintian groff-base man-db
  # libraries
  libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  freerdp2-dev libwinpr2-dev
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev libxi-dev
  libxkbfile-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core
  # tests, and the benchmarks of scripts/medir-velocidade.sh (libbenchmark-dev)
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # test peers
  xvfb xserver-xephyr xnest xdotool x11-utils x11-xkb-utils x11-xserver-utils imagemagick
  freerdp2-x11 openssh-server openssh-client openssl procps psmisc
  # the firewall example's test: network namespaces, nft, and nc on both ends
  iproute2 nftables netcat-openbsd
)

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

falta=()
for p in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || falta+=("$p")
done

if [ ${#falta[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${falta[@]}"
fi
