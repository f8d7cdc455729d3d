#!/usr/bin/env bash
# Builds the Debian package zarvo_<version>_<arch>.deb from the tree: the two programs in a
# Release build without the tests, for the prefix /usr, in a build folder of its own
# (build-pacote, or $ZARVO_BUILD_PACOTE), packed by CPack, whose Depends come from the
# programs' shared libraries through dpkg-shlibdeps. The build's own output goes to
# standard error; the one line on standard output, the last, is the package's path.
# ZARVO_AVISOS_SAO_ERROS=ON in the environment makes a compiler warning fail it (CI).
# The maintainer is whoever builds it, from Debian's own settings DEBFULLNAME and DEBEMAIL
# (as dch takes them): without both it refuses to start.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"
build="${ZARVO_BUILD_PACOTE:-$raiz/build-pacote}"

falta=()
[ -n "${DEBFULLNAME:-}" ] || falta+=("DEBFULLNAME (o nome do mantenedor, ex.: DEBFULLNAME='Ana Souza')")
[ -n "${DEBEMAIL:-}" ] || falta+=("DEBEMAIL (o e-mail do mantenedor, ex.: DEBEMAIL=ana@example.org)")
if [ ${#falta[@]} -gt 0 ]; then
  echo "empacotar: defina no ambiente:" >&2
  printf '  %s\n' "${falta[@]}" >&2
  exit 1
fi
mantenedor="$DEBFULLNAME <$DEBEMAIL>"
# The changelog's date: the last commit's, so the same tree gives the same package.
data="$(git -C "$raiz" log -1 --format=%cD 2> /dev/null || true)"
[ -n "$data" ] || data="$(date -R)"

bash scripts/instalar-dependencias.sh >&2
# Release, with the flags Debian builds its own packages with (dpkg-buildflags: -O2, the
# stack protector, _FORTIFY_SOURCE, relro, the source tree's path mapped to ".") in place
# of CMake's -O3, and all of Debian's hardening (hardening=+all: bindnow, -z now, too).
# Given on every configure: the environment counts only on the first.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags_c="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
flags_cxx="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
flags_ld="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_TESTES=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DZARVO_AVISOS_SAO_ERROS="${ZARVO_AVISOS_SAO_ERROS:-OFF}" \
  -DCMAKE_C_FLAGS="$flags_c" -DCMAKE_CXX_FLAGS="$flags_cxx" \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$flags_ld" \
  -DZARVO_MANTENEDOR="$mantenedor" -DZARVO_DATA_CHANGELOG="$data" >&2
cmake --build "$build" -j "${ZARVO_JOBS:-$(nproc)}" --target zarvo-agente zarvo-canal zarvo_pacote_docs >&2

# A package left by an earlier version would be taken for this one.
rm -f "$build"/zarvo_*.deb
if ! (cd "$build" && cpack -G DEB) > "$build/cpack.log" 2>&1; then
  cat "$build/cpack.log" >&2
  exit 1
fi
pacotes=("$build"/zarvo_*.deb)
if [ ${#pacotes[@]} -ne 1 ] || [ ! -f "${pacotes[0]}" ]; then
  cat "$build/cpack.log" >&2
  echo "empacotar: esperava um zarvo_*.deb em $build" >&2
  exit 1
fi
echo "${pacotes[0]}"
