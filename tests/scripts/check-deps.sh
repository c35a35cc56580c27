#!/usr/bin/env bash
# scripts/deps --build (what scripts/start runs) asks for the build tools
# only, and scripts/deps for the test tools too: on a machine that has none
# of the tools (a PATH holding only a stub apt-get that records its
# arguments and the commands the script needs), each is asked for what it
# needs. The header files of the machine are what they are.
#   check-deps.sh <source dir>
set -euo pipefail
source=$1
stub=$(mktemp -d /tmp/vantreld-deps.XXXXXX)
trap 'rm -rf "$stub"' EXIT
printf '#!/bin/sh\necho "$*" >>"%s/calls"\n' "$stub" >"$stub/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$stub/sudo"
chmod +x "$stub/apt-get" "$stub/sudo"
for tool in id dpkg; do
  ln -s "$(command -v "$tool")" "$stub/$tool"
done

asked() { # the packages that one run of scripts/deps asks apt-get to install
  : >"$stub/calls"
  PATH=$stub /bin/bash "$source/scripts/deps" "$@" >/dev/null
  sed -n 's/^install -y -qq //p' "$stub/calls" | tr ' ' '\n' | sort
}

build=$(asked --build)
for tool in cmake g++ make; do
  grep -qx "$tool" <<<"$build" || { echo "--build does not install $tool: $build"; exit 1; }
done
for tool in chromium etcd-server prometheus strace curl zsh iproute2; do
  ! grep -qx "$tool" <<<"$build" || { echo "--build installs $tool, which only tests need"; exit 1; }
done
all=$(asked)
for tool in cmake chromium etcd-server strace curl zsh iproute2; do
  grep -qx "$tool" <<<"$all" || { echo "scripts/deps does not install $tool: $all"; exit 1; }
done
echo "deps check passed"
