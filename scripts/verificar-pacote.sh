#!/usr/bin/env bash
# Checks the Debian package: exactly the two programs (executable, in /usr/bin, linked with
# -z now), their manual pages (gzipped, as in docs/man, without a warning from groff), the
# autostart entry (a conffile that names /usr/bin/zarvo-agente in TryExec and Exec and no
# build path), the copyright file, the changelog, the firewall example and the documents
# as they stand in the tree; a Depends line that names the package of every shared library
# the programs load; and lintian, which must give no error and no warning.
#   scripts/verificar-pacote.sh [--instalar] [zarvo_....deb]
# Without a path it builds the package with scripts/empacotar.sh (the maintainer from
# DEBFULLNAME and DEBEMAIL, a test value where they are unset). --instalar (as root, on a
# machine with no zarvo package of its own) also installs it with apt, runs both programs
# from /usr/bin, removes it (the autostart entry stays) and purges it (the entry goes).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

instalar=0
pacote=
for a in "$@"; do
  case "$a" in
    --instalar) instalar=1 ;;
    *) pacote="$a" ;;
  esac
done
if [ -z "$pacote" ]; then
  # A package built only to be checked: a test maintainer unless one is set.
  pacote="$(DEBFULLNAME="${DEBFULLNAME:-Zarvo verificacao}" DEBEMAIL="${DEBEMAIL:-verificacao@zarvo.example.org}" \
    bash "$raiz/scripts/empacotar.sh" | tail -n 1)"
fi
pacote="$(realpath "$pacote")"
echo "pacote: $pacote ($(stat -c %s "$pacote") bytes)"

falhas=0
falha() {
  echo "FALHA: $*" >&2
  falhas=$((falhas + 1))
}

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT
dpkg-deb -x "$pacote" "$trabalho/raiz"
dpkg-deb -e "$pacote" "$trabalho/controle"

# Control fields.
versao="$(sed -n 's/^project(zarvo\b.*VERSION \([0-9.]*\).*/\1/p' "$raiz/CMakeLists.txt")"
[ "$(dpkg-deb -f "$pacote" Package)" = zarvo ] || falha "Package nao e zarvo"
[ "$(dpkg-deb -f "$pacote" Version)" = "$versao" ] ||
  falha "Version $(dpkg-deb -f "$pacote" Version), o projeto diz $versao"
dpkg-deb -f "$pacote" Recommends | grep -qw fonts-dejavu-core || falha "Recommends sem fonts-dejavu-core"
depends="$(dpkg-deb -f "$pacote" Depends)"
echo "Depends: $depends"
[ -n "$depends" ] || falha "Depends vazio"
# The names alone, alternatives included, without their versions.
nomes="$(tr ',|' '\n' <<< "$depends" | sed 's/(.*)//; s/:[a-z0-9]*$//; s/^ *//; s/ *$//' | sed '/^$/d')"
for p in libc6 libstdc++6 libssl3 libfreerdp2-2 libwinpr2-2 libx11-6 libcairo2; do
  grep -qxF "$p" <<< "$nomes" || falha "Depends nao nomeia $p"
done

# Exactly these files, nothing of the tests, the benchmarks or the fuzzers.
esperados="./etc/xdg/autostart/zarvo-agente.desktop
./usr/bin/zarvo-agente
./usr/bin/zarvo-canal
./usr/share/doc/zarvo/README.md
./usr/share/doc/zarvo/changelog.gz
./usr/share/doc/zarvo/copyright
./usr/share/doc/zarvo/docs/instalacao.md
./usr/share/doc/zarvo/docs/protocolo.md
./usr/share/doc/zarvo/examples/zarvo.nft
./usr/share/man/man1/zarvo-agente.1.gz
./usr/share/man/man1/zarvo-canal.1.gz"
lista="$(dpkg-deb -c "$pacote")"
arquivos="$(awk '$1 !~ /^d/ {print $6}' <<< "$lista" | sort)"
if [ "$arquivos" != "$esperados" ]; then
  falha "arquivos do pacote diferem do esperado:"
  diff <(echo "$esperados") <(echo "$arquivos") >&2 || true
fi
awk '$2 != "root/root" {print $6}' <<< "$lista" | grep . && falha "arquivos sem dono root/root"
for programa in zarvo-agente zarvo-canal; do
  linha="$(awk -v c="./usr/bin/$programa" '$6 == c' <<< "$lista")"
  [[ "$linha" == -rwxr-xr-x* ]] || falha "/usr/bin/$programa nao e -rwxr-xr-x: $linha"
done
for doc in README.md docs/instalacao.md docs/protocolo.md; do
  cmp -s "$raiz/$doc" "$trabalho/raiz/usr/share/doc/zarvo/$doc" ||
    falha "/usr/share/doc/zarvo/$doc difere de $doc"
done
cmp -s "$raiz/dist/zarvo.nft" "$trabalho/raiz/usr/share/doc/zarvo/examples/zarvo.nft" ||
  falha "/usr/share/doc/zarvo/examples/zarvo.nft difere de dist/zarvo.nft"
cmp -s "$raiz/dist/copyright" "$trabalho/raiz/usr/share/doc/zarvo/copyright" ||
  falha "/usr/share/doc/zarvo/copyright difere de dist/copyright"

# The manual pages: the tree's, gzipped, and without a warning from groff.
for programa in zarvo-agente zarvo-canal; do
  pagina="$trabalho/raiz/usr/share/man/man1/$programa.1.gz"
  cmp -s <(gzip -dc "$pagina") "$raiz/docs/man/$programa.1" || falha "$programa.1.gz difere de docs/man/$programa.1"
  avisos="$(gzip -dc "$pagina" | groff -man -ww -z 2>&1)" || falha "groff falhou em $programa.1"
  [ -z "$avisos" ] || falha "groff avisa em $programa.1: $avisos"
done

# The changelog: Debian's format, this version, the package's maintainer.
changelog="$(gzip -dc "$trabalho/raiz/usr/share/doc/zarvo/changelog.gz")"
head -n 1 <<< "$changelog" | grep -qE "^zarvo \($versao\) [a-z]+; urgency=[a-z]+$" ||
  falha "a primeira linha do changelog nao e do formato do Debian: $(head -n 1 <<< "$changelog")"
mantenedor="$(dpkg-deb -f "$pacote" Maintainer)"
grep "^ -- " <<< "$changelog" | grep -qF -- " -- $mantenedor  " ||
  falha "o changelog nao termina com o mantenedor $mantenedor e a data"
echo "Maintainer: $mantenedor"

# Linked with -z now (Debian's bindnow).
for programa in zarvo-agente zarvo-canal; do
  readelf -d "$trabalho/raiz/usr/bin/$programa" | grep -qE 'FLAGS.*\bNOW\b' || falha "$programa sem -z now"
done

# Every shared library the programs need comes from a package that Depends names.
for programa in zarvo-agente zarvo-canal; do
  while read -r soname; do
    donos="$(dpkg -S "*/$soname" 2>/dev/null | cut -d: -f1 | tr ',' '\n' | sed 's/^ *//' | sort -u)"
    if [ -z "$donos" ]; then
      falha "$programa precisa de $soname, que nenhum pacote instalado tem"
      continue
    fi
    grep -qxF -f <(echo "$donos") <<< "$nomes" ||
      falha "$programa precisa de $soname (${donos//$'\n'/ }), que Depends nao nomeia"
  done < <(readelf -d "$trabalho/raiz/usr/bin/$programa" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# The autostart entry: a conffile, the installed agent, no path of the build.
entrada="$trabalho/raiz/etc/xdg/autostart/zarvo-agente.desktop"
grep -qxF /etc/xdg/autostart/zarvo-agente.desktop "$trabalho/controle/conffiles" ||
  falha "a entrada de autostart nao e conffile"
grep -qE '^Exec=(.* )?/usr/bin/zarvo-agente( |$)' "$entrada" || falha "Exec nao roda /usr/bin/zarvo-agente"
# Once the program is gone (remove keeps the entry), desktops skip the entry.
grep -qxF 'TryExec=/usr/bin/zarvo-agente' "$entrada" || falha "a entrada de autostart sem TryExec=/usr/bin/zarvo-agente"
iconv -f UTF-8 -t UTF-8 "$entrada" > /dev/null 2>&1 || falha "a entrada de autostart nao e UTF-8"
if grep -nE "$raiz|/build|/tmp/|@" "$entrada" >&2; then
  falha "a entrada de autostart nomeia caminhos da construcao"
fi
for programa in zarvo-agente zarvo-canal; do
  if grep -qaF "$raiz" "$trabalho/raiz/usr/bin/$programa"; then
    falha "/usr/bin/$programa guarda o caminho da arvore $raiz"
  fi
done

# Debian's own checks: any error or warning fails (a tag that cannot be mended is
# overridden in the package, with the reason beside it).
echo "== lintian $(lintian --version | awk '{print $2}')"
if ! lintian --fail-on error,warning --display-info "$pacote" 2> >(grep -v 'running with root privileges' >&2); then
  falha "lintian achou erro ou aviso"
fi

if [ "$falhas" -gt 0 ]; then
  echo "$falhas falha(s) em $pacote" >&2
  exit 1
fi
echo "conteudo, dependencias e lintian: ok"
[ "$instalar" -eq 1 ] || exit 0

# Installed for real, then removed and purged; never over a zarvo of the machine's own.
if [ "$(id -u)" -ne 0 ]; then
  echo "--instalar precisa de root" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' zarvo 2>/dev/null | grep -qv 'not-installed'; then
  echo "--instalar: esta maquina ja tem um pacote zarvo ($(dpkg-query -W -f='${Status}' zarvo)); nao o toco" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
trap 'apt-get purge -y zarvo > /dev/null 2>&1 || true; rm -rf "$trabalho"' EXIT
echo "== apt-get install $pacote"
apt-get install -y "$pacote"
[ "$(command -v zarvo-agente)" = /usr/bin/zarvo-agente ] || falha "zarvo-agente nao esta em /usr/bin"
echo "== zarvo-agente --ajuda"
zarvo-agente --ajuda || falha "zarvo-agente --ajuda saiu com $?"
echo "== zarvo-agente --preparar (pasta de dados provisoria)"
ZARVO_PASTA="$trabalho/dados" zarvo-agente --preparar || falha "zarvo-agente --preparar saiu com $?"
echo "== zarvo-canal preparar"
resposta="$(ZARVO_PASTA="$trabalho/dados" zarvo-canal preparar)" || falha "zarvo-canal preparar saiu com $?"
echo "$resposta"
[ "$resposta" = SEM_SESSAO ] || falha "zarvo-canal preparar respondeu '$resposta'"
# As docs/instalacao.md prepares the user's folder: as root, with the user's rights (here
# nobody's), so the files are the user's own.
echo "== runuser -u nobody -- env ZARVO_PASTA=... zarvo-agente --preparar"
usuario_pasta="$(mktemp -d)"
chmod 0755 "$usuario_pasta"
install -d -o nobody -g nogroup -m 0700 "$usuario_pasta/dados"
runuser -u nobody -- env ZARVO_PASTA="$usuario_pasta/dados" zarvo-agente --preparar ||
  falha "zarvo-agente --preparar como nobody saiu com $?"
donos="$(find "$usuario_pasta/dados" -mindepth 1 ! -user nobody)"
[ -z "$donos" ] || falha "arquivos que nao sao do usuario: $donos"
[ -f "$usuario_pasta/dados/acesso.json" ] || falha "--preparar como nobody nao criou acesso.json"
resposta="$(runuser -u nobody -- env ZARVO_PASTA="$usuario_pasta/dados" zarvo-canal preparar)" ||
  falha "zarvo-canal preparar como nobody saiu com $?"
[ "$resposta" = SEM_SESSAO ] || falha "zarvo-canal preparar como nobody respondeu '$resposta'"
rm -rf "$usuario_pasta"
echo "== man zarvo-agente, man zarvo-canal"
for programa in zarvo-agente zarvo-canal; do
  [ "$(man -w "$programa")" = "/usr/share/man/man1/$programa.1.gz" ] || falha "man -w $programa: $(man -w "$programa" 2>&1)"
done
echo "== apt-get remove zarvo"
apt-get remove -y zarvo
if [ -e /usr/bin/zarvo-agente ] || [ -e /usr/bin/zarvo-canal ]; then
  falha "os programas ficaram depois do remove"
fi
[ -f /etc/xdg/autostart/zarvo-agente.desktop ] || falha "o remove levou a entrada de autostart"
echo "== apt-get purge zarvo"
apt-get purge -y zarvo
[ ! -e /etc/xdg/autostart/zarvo-agente.desktop ] || falha "o purge deixou a entrada de autostart"
if [ "$falhas" -gt 0 ]; then
  echo "$falhas falha(s) ao instalar $pacote" >&2
  exit 1
fi
echo "instalado, rodado, removido e expurgado: ok"
