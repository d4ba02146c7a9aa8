#!/usr/bin/env bash
# A test binary of each area, killed (SIGKILL) at a random moment once it has
# started a program of its own: nothing it started is left running.
#   killed_binaries_test.sh <own_netns.sh> <binary>[:<gtest filter>] ...
# What a binary started is known by a mark in the environment it was given,
# which no other run has; the binary runs in a network namespace of its own,
# so the fixed ports it binds meet no other test.
set -uo pipefail
own_netns=$1
shift
mark="DOMORA_KILLED_BINARY=$$.$(date +%s%N).$RANDOM"
status=0
fail() { echo "FAIL: $*"; status=1; }

# The pids carrying the mark, one a line.
marked() {
  local e pid
  for e in $(grep -lzxF -e "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${e#/proc/}
    echo "${pid%/environ}"
  done
}

for item in "$@"; do
  binary=${item%%:*}
  filter='*'
  [ "$item" != "$binary" ] && filter=${item#*:}
  name=$(basename "$binary")
  log=$(mktemp)
  env "$mark" "$own_netns" "$binary" --gtest_filter="$filter" >"$log" 2>&1 &
  pid=$!
  exe=$(readlink -f "$binary")
  # The kill point: a program the binary started (another executable than
  # the binary itself and its guard) runs.
  started=""
  for _ in $(seq 3000); do
    for p in $(marked); do
      [ "$(readlink -f "/proc/$p/exe" 2>/dev/null)" != "$exe" ] && [ "$p" != "$pid" ] && started=$p
    done
    [ -n "$started" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$started" ]; then
    fail "$name started no program it could be killed beside"
    [ "$pid" -gt 0 ] && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    tail -20 "$log"
    rm -f "$log"
    continue
  fi
  beside=$(tr '\0' ' ' <"/proc/$started/cmdline" 2>/dev/null)
  # A random moment after that, up to two seconds.
  sleep "$((RANDOM % 2)).$((RANDOM % 10))"
  if [ "$pid" -gt 0 ] && kill -KILL "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    rc=$?
    [ "$rc" -eq 137 ] || fail "$name: ended with $rc, not by the kill"
  else
    wait "$pid" 2>/dev/null
    fail "$name ended before the kill"
  fi
  # Everything carrying the mark ends within a minute.
  left=""
  for _ in $(seq 600); do
    left=$(marked)
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    fail "$name left running:"
    for p in $left; do
      ps -o pid=,ppid=,args= -p "$p"
      [ "$p" -gt 0 ] && kill -KILL "$p" 2>/dev/null
    done
  else
    echo "$name: killed beside ${beside:-pid $started}, nothing left"
  fi
  rm -f "$log"
done
exit $status
