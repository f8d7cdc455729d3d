#!/usr/bin/env bash
# The firewall example (dist/zarvo.nft) as the package ships it, with only its two defines
# set, loaded with nft -f in a network namespace "pc" of this test's own, joined by veth
# pairs to a namespace "remoto" (the remote side) and one "outro" (another host), on
# addresses of the benchmark range 198.18.0.0/15 and the documentation range 2001:db8::/32,
# all inside these namespaces. Once on an empty ruleset, once on Debian's default
# /etc/nftables.conf: the remote side reaches the agent's port, the other host does not
# (IPv4 nor IPv6), another port stays open to both, and the default table is untouched.
#   firewall_teste.sh path/to/zarvo.nft
# Exit status 77 (skipped) only when the namespaces cannot be made (not root, no netns).
set -euo pipefail
exemplo="$1"
porta=3390
outra=3391

for programa in ip nft nc; do
  command -v "$programa" > /dev/null || { echo "FALHA: falta o programa $programa" >&2; exit 1; }
done

id="zf$$"
pc="$id-pc" remoto="$id-remoto" outro="$id-outro"
trabalho="$(mktemp -d)"
limpar() {
  local n
  for n in "$pc" "$remoto" "$outro"; do
    ip netns pids "$n" 2> /dev/null | xargs -r kill 2> /dev/null || true
    ip netns del "$n" 2> /dev/null || true
  done
  rm -rf "$trabalho"
}
trap limpar EXIT
if ! ip netns add "$pc" 2> "$trabalho/erro"; then
  echo "PULADO: nao deu para criar um namespace de rede ($(cat "$trabalho/erro")); precisa de root" >&2
  exit 77
fi
ip netns add "$remoto"
ip netns add "$outro"

em() { local n="$1"; shift; ip netns exec "$n" "$@"; }
# pc <-> remoto on 198.18.1.0/24 and 2001:db8:1::/64, pc <-> outro on .2 and :2.
ligar() {
  local ns="$1" rede="$2"
  ip link add "$id-a$rede" netns "$pc" type veth peer name "$id-b$rede" netns "$ns"
  em "$pc" ip addr add "198.18.$rede.1/24" dev "$id-a$rede"
  em "$pc" ip addr add "2001:db8:$rede::1/64" dev "$id-a$rede" nodad
  em "$ns" ip addr add "198.18.$rede.2/24" dev "$id-b$rede"
  em "$ns" ip addr add "2001:db8:$rede::2/64" dev "$id-b$rede" nodad
  em "$pc" ip link set "$id-a$rede" up
  em "$ns" ip link set "$id-b$rede" up
  em "$ns" ip link set lo up
}
em "$pc" ip link set lo up
ligar "$remoto" 1
ligar "$outro" 2

# Listeners in pc on the agent's port and another one, IPv4 and IPv6.
for p in "$porta" "$outra"; do
  em "$pc" nc -lk -n 0.0.0.0 "$p" < /dev/null > /dev/null 2>&1 &
  em "$pc" nc -6 -lk -n :: "$p" < /dev/null > /dev/null 2>&1 &
done
for i in $(seq 100); do
  ouvindo="$(em "$pc" ss -ltnH | awk '{print $4}' | grep -cE ":($porta|$outra)$" || true)"
  [ "$ouvindo" -ge 4 ] && break
  sleep 0.1
done
[ "$ouvindo" -ge 4 ] || { echo "FALHA: so $ouvindo dos 4 ouvintes de pc subiram" >&2; exit 1; }

falhas=0
# conecta NS ENDERECO PORTA: 0 when the TCP handshake completes within 1 s (a drop leaves it hanging).
conecta() { em "$1" nc -z -n -w 1 "$2" "$3" > /dev/null 2>&1; }
esperar() {
  local esperado="$1" ns="$2" endereco="$3" p="$4" obtido=nao
  conecta "$ns" "$endereco" "$p" && obtido=sim
  if [ "$obtido" != "$esperado" ]; then
    echo "FALHA ($caso): de $ns a [$endereco]:$p conecta=$obtido, esperado $esperado" >&2
    falhas=$((falhas + 1))
  fi
}
verificar() {
  esperar sim "$remoto" 198.18.1.1 "$porta"
  esperar nao "$outro" 198.18.2.1 "$porta"
  # The remote side is given by its IPv4 address: over IPv6 it is another host.
  esperar nao "$remoto" 2001:db8:1::1 "$porta"
  esperar nao "$outro" 2001:db8:2::1 "$porta"
  esperar sim "$outro" 198.18.2.1 "$outra"
  esperar sim "$outro" 2001:db8:2::1 "$outra"
  esperar sim "$remoto" 198.18.1.1 "$outra"
  # The PC itself (an SSH tunnel's end).
  esperar sim "$pc" 127.0.0.1 "$porta"
}

# The shipped file, with its defines set: each exactly once.
sed -e 's/^define remoto = .*/define remoto = 198.18.1.2/' -e "s/^define porta = .*/define porta = $porta/" \
  "$exemplo" > "$trabalho/zarvo.nft"
[ "$(grep -c '^define remoto = 198.18.1.2$' "$trabalho/zarvo.nft")" = 1 ] || { echo "FALHA: define remoto" >&2; exit 1; }
[ "$(grep -c "^define porta = $porta$" "$trabalho/zarvo.nft")" = 1 ] || { echo "FALHA: define porta" >&2; exit 1; }

# Debian 12's /etc/nftables.conf as the nftables package ships it.
cat > "$trabalho/nftables.conf" << 'FIM'
#!/usr/sbin/nft -f

flush ruleset

table inet filter {
	chain input {
		type filter hook input priority filter;
	}
	chain forward {
		type filter hook forward priority filter;
	}
	chain output {
		type filter hook output priority filter;
	}
}
FIM

caso="sem regras"
em "$pc" nft list ruleset | grep -q . && { echo "FALHA: o namespace novo ja tem regras" >&2; exit 1; }
esperar sim "$outro" 198.18.2.1 "$porta"  # open before
esperar sim "$outro" 2001:db8:2::1 "$porta"
em "$pc" nft -f "$trabalho/zarvo.nft"
verificar
# Loaded again (an upgrade, a reload): one table, the same result.
em "$pc" nft -f "$trabalho/zarvo.nft"
[ "$(em "$pc" nft list tables | grep -c 'inet zarvo')" = 1 ] || { echo "FALHA: mais de uma tabela inet zarvo" >&2; falhas=$((falhas + 1)); }
verificar

caso="padrao do Debian"
em "$pc" nft -f "$trabalho/nftables.conf"
em "$pc" nft list ruleset > "$trabalho/antes"
em "$pc" nft -f "$trabalho/zarvo.nft"
verificar
# Debian's table is as it was.
em "$pc" nft list table inet filter > "$trabalho/depois"
if ! diff <(sed -n '/^table inet filter/,/^}/p' "$trabalho/antes") "$trabalho/depois" >&2; then
  echo "FALHA: a tabela inet filter mudou" >&2
  falhas=$((falhas + 1))
fi

if [ "$falhas" -gt 0 ]; then
  echo "$falhas falha(s)" >&2
  exit 1
fi
echo "firewall: so o lado remoto chega a porta $porta; o resto passa: ok"
