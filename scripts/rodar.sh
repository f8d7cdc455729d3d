#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main program against a data folder
# under the build tree.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"
bash scripts/instalar-dependencias.sh
cmake --preset padrao
cmake --build --preset padrao -j "$(nproc)"
export ZARVO_PASTA="${ZARVO_PASTA:-$raiz/build/dados}"
echo "pasta de dados: $ZARVO_PASTA"
exec build/bin/zarvo-canal "$@"
