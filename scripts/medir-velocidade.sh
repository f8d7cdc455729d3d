#!/usr/bin/env bash
# Builds the picture benchmark and prints its table: frames per second, the agent's CPU and
# bytes per frame, latency of a small change, idle CPU and memory, each the median of three
# runs, on 1920x1080 and 3840x2160 Xvfb desktops with planar and RemoteFX clients.
#   scripts/medir-velocidade.sh                 all of it
#   scripts/medir-velocidade.sh --dois-nucleos  the agent held to cores 0 and 1 (taskset)
#   scripts/medir-velocidade.sh --recursos      instead: the agent's memory across 10,000 TLS
#                                               handshakes, and the bytes its two logs grow
#                                               by under a one-minute flood of
#                                               connect-and-close (bin/bench_recursos;
#                                               --agente CAMINHO measures another binary,
#                                               --logins N adds whole NLA logins)
# Other options go to bench_imagem (see bin/bench_imagem --ajuda). BUILD picks the build
# directory (default build-velocidade).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"
build="${BUILD:-$raiz/build-velocidade}"

argumentos=()
alvo=bench_imagem
for a in "$@"; do
  if [ "$a" = "--recursos" ]; then
    alvo=bench_recursos
  elif [ "$a" = "--dois-nucleos" ]; then
    argumentos+=(--nucleos-agente 0,1)
  else
    argumentos+=("$a")
  fi
done

# The benchmarks are built only when asked for, also in a folder configured before.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_BENCHMARKS=ON >/dev/null
else
  cmake -S "$raiz" -B "$build" -DZARVO_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target "$alvo" zarvo-agente -j "$(nproc)" >/dev/null
if [ "$alvo" = bench_recursos ]; then
  "$build/bin/bench_recursos" "${argumentos[@]}"
else
  "$build/bin/bench_imagem" --repeticoes 3 "${argumentos[@]}"
fi
