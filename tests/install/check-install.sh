#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks that another
# project can use it: the CMake packages, the pkg-config files, the man pages,
# the shell completion and the systemd units (verified, rated by
# systemd-analyze security, each with a user of its own); the client library
# from C, through its package and through the README's example.
#   check-install.sh <build dir> <tests source dir>
set -euo pipefail
build=$1
tests=$2
work=$(mktemp -d /tmp/vantreld-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in sbin/vantreld bin/vantreldctl include/zvini/zvini.h include/crux/StringBase.h \
         include/vantreld_client.h lib/libcrux.a lib/libzvini.a lib/libvantreldclient.a \
         lib/cmake/crux/cruxConfig.cmake lib/cmake/zvini/zviniConfig.cmake \
         lib/cmake/vantreldclient/vantreldclientConfig.cmake \
         lib/pkgconfig/crux.pc lib/pkgconfig/zvini.pc lib/pkgconfig/vantreldclient.pc \
         lib/systemd/system/vantreld.service \
         sbin/vantreld-mirror lib/systemd/system/vantreld-mirror.service \
         share/man/man8/vantreld-mirror.8 \
         share/man/man8/vantreld.8 share/man/man3/zvini.3 \
         share/man/man3/vantreld_client.3 share/man/man1/vantreldctl.1 \
         share/bash-completion/completions/vantreldctl share/zsh/site-functions/_vantreldctl; do
  [ -e "$prefix/$f" ] || { echo "missing from the installed tree: $f"; exit 1; }
done
# Headers for the libraries' own units only are not installed.
internal=$(find "$prefix/include" -name '*Internal.h')
[ -z "$internal" ] || { echo "installed, but not for callers: $internal"; exit 1; }

echo "-- shell completion of vantreldctl"
bash -n "$prefix/share/bash-completion/completions/vantreldctl"
zsh -n "$prefix/share/zsh/site-functions/_vantreldctl"
completed=$(bash -c '. "$1"
  complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vantreldctl; echo "${COMPREPLY[*]}"; }
  complete_line vantreldctl de
  complete_line vantreldctl --port 9 lookup -o ""
  complete_line vantreldctl help se' _ "$prefix/share/bash-completion/completions/vantreldctl")
expected=$'delete deletetree\ntext json\nsettings'
[ "$completed" = "$expected" ] || { echo "bash completion gave: $completed"; exit 1; }
# Every command and option of vantreldctl's help, and nothing else.
listed=$("$prefix/bin/vantreldctl" help |
  sed -n -e 's/^  -o, \(--[a-z]*\).*/-o\n\1/p' -e 's/^  --help, --version$/--help\n--version/p' \
         -e 's/^  \([a-z][a-z]*\) .*/\1/p' -e 's/^  \(-[-a-z]*\).*/\1/p' |
  sort -u)
offered=$(bash -c '. "$1"; COMP_WORDS=(vantreldctl ""); COMP_CWORD=1; _vantreldctl
  printf "%s\n" "${COMPREPLY[@]}"; COMP_WORDS=(vantreldctl -); _vantreldctl
  printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/vantreldctl" |
  sort -u)
[ "$listed" = "$offered" ] ||
  { echo "completion and help differ:"; diff <(echo "$listed") <(echo "$offered"); exit 1; }
for word in $listed; do
  grep -q -- "'$word[:[]\|{-o,--output}" "$prefix/share/zsh/site-functions/_vantreldctl" ||
    { echo "the zsh completion lacks $word"; exit 1; }
done

echo "-- consumer through find_package"
cmake -S "$tests/install/consumer" -B "$work/consumer" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" "$work"

echo "-- consumer through pkg-config"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/consumer-pc" "$tests/install/consumer/main.cpp" \
    $(pkg-config --cflags --libs --static zvini crux)
"$work/consumer-pc" "$work"

echo "-- the README's library examples, as printed"
readme=$tests/../README.md
blocks=$tests/docs/readme-blocks.sh
examples=$work/examples
mkdir "$examples"
"$blocks" files "$readme" "## Using the libraries" "$examples"
CMAKE_PREFIX_PATH=$prefix PKG_CONFIG_PATH=$prefix/lib/pkgconfig \
  "$blocks" build "$readme" "## Using the libraries" "$examples"
"$blocks" session "$readme" "## Using the libraries" "$examples"
# Once more with the programs that CMake built.
cp "$examples/build/bump_port" "$examples/build/utf8_names" "$examples/"
"$blocks" session "$readme" "## Using the libraries" "$examples"

echo "-- client library from C through find_package"
cmake -S "$tests/install/client-consumer" -B "$work/client-consumer" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/client-consumer" >/dev/null
"$work/client-consumer/client_consumer"

echo "-- the README's client library example through pkg-config, with the C compiler"
awk '/<!-- client library example/ {found = 1; next}
     found && /^```c$/ {inside = 1; next}
     inside && /^```$/ {exit}
     inside {print}' "$tests/../README.md" > "$work/readme-client.c"
grep -q vlc_lookup "$work/readme-client.c" || { echo "the README's example was not found"; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/readme-client" "$work/readme-client.c" \
   $(pkg-config --cflags --libs vantreldclient)

echo "-- man pages"
for page in share/man/man8/vantreld.8 share/man/man8/vantreld-mirror.8 share/man/man3/zvini.3 \
            share/man/man3/vantreld_client.3 share/man/man1/vantreldctl.1; do
  out=$(MANWIDTH=80 man -l "$prefix/$page" 2>&1 >/dev/null) || { echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "man -l warns for $page: $out"; exit 1; }
  MANWIDTH=80 man -l "$prefix/$page" | grep -q NAME
done

echo "-- systemd unit"
unit=$prefix/lib/systemd/system/vantreld.service
# Written at install time: it names what was installed below this prefix,
# whatever prefix the tree was configured with.
grep -qx "ExecStart=$prefix/sbin/vantreld" "$unit" ||
  { echo "the unit does not start $prefix/sbin/vantreld:"; cat "$unit"; exit 1; }
grep -qx "Documentation=file://$prefix/share/man/man8/vantreld.8" "$unit" ||
  { echo "the unit does not name the installed man page:"; cat "$unit"; exit 1; }
mirror_unit=$prefix/lib/systemd/system/vantreld-mirror.service
grep -qx "ExecStart=$prefix/sbin/vantreld-mirror \$VANTRELD_MIRROR_OPTIONS" "$mirror_unit" ||
  { echo "the mirror's unit does not start $prefix/sbin/vantreld-mirror:"; cat "$mirror_unit"; exit 1; }
grep -qx "After=network-online.target vantreld.service" "$mirror_unit" ||
  { echo "the mirror's unit does not run after vantreld:"; cat "$mirror_unit"; exit 1; }
grep -qx "Type=notify" "$unit" || { echo "the daemon's unit is not of type notify"; exit 1; }
# Each unit runs as a user of its own, never as nobody, whom every unit that
# says so shares.
for u in "$unit" "$mirror_unit"; do
  grep -qx "DynamicUser=yes" "$u" || { echo "no user of its own in $u"; exit 1; }
  ! grep -q "^User=" "$u" || { echo "a fixed user in $u"; exit 1; }
done
grep -qx "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" "$mirror_unit" ||
  { echo "the mirror's unit lacks the address families etcd endpoints need"; exit 1; }
if command -v systemd-analyze >/dev/null 2>&1; then
  verified=$(systemd-analyze verify "$unit" "$mirror_unit" 2>&1) ||
    { echo "$verified"; exit 1; }
  [ -z "$verified" ] || { echo "systemd-analyze verify is not silent:"; echo "$verified"; exit 1; }
  # At most 3.0 in systemd's exposure rating (0 is the safest, 10 the most
  # exposed).
  for u in "$unit" "$mirror_unit"; do
    rating=$(systemd-analyze security --offline=true "$u" 2>&1 |
             sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    [ -n "$rating" ] || { systemd-analyze security --offline=true "$u"; exit 1; }
    echo "exposure of $(basename "$u"): $rating"
    awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' ||
      { echo "$(basename "$u") is rated $rating, above 3.0"; exit 1; }
  done
else
  echo "systemd-analyze is not available here: unit verification skipped"
fi
echo "install check passed"
