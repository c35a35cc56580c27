#!/usr/bin/env bash
# Runs the README's two-host session of "Beyond one machine" as printed, with
# two network namespaces as the hosts alpha (192.0.2.10) and beta
# (192.0.2.11), joined by a veth pair that exists only inside them. Each
# host runs vantreld on its default port; the prompt of each command ("alpha$"
# or "beta$") says in which namespace it runs, and what it prints (standard
# output and error) must equal the lines below it. /var/tmp/ in the commands
# becomes a temporary folder of this run.
#   readme-two-hosts.sh <build dir> <source dir>
# Needs root and ip(8); exits 77 (skipped) without them.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
readme=$source/README.md

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1 ||
   ! ip netns add "vtm-probe-$$" 2>/dev/null; then
  echo "needs root and network namespaces: skipped"
  exit 77
fi
ip netns del "vtm-probe-$$"

work=$(mktemp -d /tmp/vantreld-two-hosts.XXXXXX)
alpha=vtm-alpha-$$
beta=vtm-beta-$$
cleanup() {
  local ns pid
  for ns in "$alpha" "$beta"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  sleep 1
  for ns in "$alpha" "$beta"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$alpha"
ip netns add "$beta"
ip -n "$alpha" link add vtm-a type veth peer name vtm-b netns "$beta"
ip -n "$alpha" addr add 192.0.2.10/24 dev vtm-a
ip -n "$beta" addr add 192.0.2.11/24 dev vtm-b
for ns in "$alpha" "$beta"; do
  ip -n "$ns" link set lo up
done
ip -n "$alpha" link set vtm-a up
ip -n "$beta" link set vtm-b up

# No settings file anywhere: every program uses port 3580.
export ZVPUBAPPDATADIR=$work/no-settings
export PATH=$build/source:$build/client/ctl:$build/mirror:$PATH
for ns in "$alpha" "$beta"; do
  ip netns exec "$ns" vantreld >"$work/$ns.daemon.log" 2>&1 &
done
sleep 0.5

# The session: the fenced block after the marker comment.
session=$work/session
awk '/^<!-- two-host session/ { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" >"$session"
[ -s "$session" ] || { echo "README.md has no two-host session"; exit 1; }

run_command() {
  local host=$1 command=${2//\/var\/tmp\//$work\/} ns
  [ "$host" = alpha ] && ns=$alpha || ns=$beta
  # A file, not a pipe: background commands keep their output open.
  ip netns exec "$ns" bash -c "$command" >"$work/out" 2>&1 || true
  cat "$work/out"
}

status=0
host=""
command=""
expected=""
finish() {
  [ -n "$host" ] || return 0
  local actual
  actual=$(run_command "$host" "$command" | tr -d '\r'; echo x)
  actual=${actual%x}
  if [ "$actual" != "$expected" ]; then
    echo "---- $host\$ $command"
    echo "expected:"; printf '%s' "$expected"
    echo "actual:"; printf '%s' "$actual"
    status=1
  fi
}
while IFS= read -r line || [ -n "$line" ]; do
  if [[ $line =~ ^(alpha|beta)\$\ (.*)$ ]]; then
    finish
    host=${BASH_REMATCH[1]}
    command=${BASH_REMATCH[2]}
    expected=""
  else
    expected+="$line"$'\n'
  fi
done <"$session"
finish
[ $status -eq 0 ] && echo "two-host session as printed: passed"
exit $status
