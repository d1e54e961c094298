#!/bin/bash
# benchmarks/frontend_ab.sh REV [LEVEL] [JOBS...]: the front end's ChannelSelector
# jobs of benchmarks/frontend_ab.cpp, git revision REV against the working
# tree, in one process (x86-64 Linux; LEVEL x86-64-v3 by default).
set -euo pipefail
rev=$1; level=${2:-x86-64-v3}; shift $(( $# >= 2 ? 2 : 1 ))
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(scan 512 200 sel64 65536 2 sel16 65536 2 nb240 65536 2 usb240 65536 2 wb 65536 2)
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'git -C "$root" worktree remove --force "$tmp/base" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
git -C "$root" worktree add -q --detach "$tmp/base" "$rev"
flags=(-std=c++20 -O2 -march="$level" -ffp-contract=off -fno-fast-math -fno-math-errno -ftree-loop-vectorize
       -fno-tree-slp-vectorize -fno-trapping-math -DAB_LIB)
src="$root/benchmarks/frontend_ab.cpp"
g++ "${flags[@]}" -Dhalvo=halvo_base -DAB_RUN=ab_run_base -I"$tmp/base/src" -c "$src" -o "$tmp/base.o"
g++ "${flags[@]}" -DAB_RUN=ab_run_new -I"$root/src" -c "$src" -o "$tmp/new.o"
g++ -O2 "$src" "$tmp/base.o" "$tmp/new.o" -o "$tmp/frontend_ab"
taskset -c 1 "$tmp/frontend_ab" "${jobs[@]}"
