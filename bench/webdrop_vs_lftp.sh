#!/usr/bin/env bash
# webdrop's mirror pass against lftp's "mirror -R": the same fixture logs tree
# (1,000 files in 10 folders: as many as webdrop's state table holds), the
# same pyftpdlib server on loopback, a first pass and an incremental pass after
# 20 files changed; webdrop logs as the program does. Run twice: with webdrop's
# own log ("logs/ftp.logs", inside the mirrored tree) empty before each pass,
# and at its 100 kB rotation size.
# Usage: bench/webdrop_vs_lftp.sh [build dir]   (default: build)
# BENCH_TWIN_EVERY_LINE=1 copies the log's twin after every line, as webdrop
# once did, for comparison.
# The files live in a folder under the build dir, on the checkout's disk, or
# under $BENCH_DIR when set (e.g. /dev/shm).
set -euo pipefail
build=${1:-build}
bench="$build/bench/webdrop_mirror_bench"
[ -x "$bench" ] || bench="$build/bin/webdrop_mirror_bench"
[ -x "$bench" ] || { echo "build webdrop_mirror_bench first" >&2; exit 1; }
bench=$(realpath "$bench")

mkdir -p "$build/bench-data"
T=$(mktemp -d -p "${BENCH_DIR:-$build/bench-data}")
trap 'kill $server 2>/dev/null || true; rm -rf "$T"' EXIT
mkdir -p "$T/ftproot"
today=$(date '+%Y-%m-%d %H:%M:%S')

# A fresh pair of trees for one run: $T/<case>/inst for webdrop, $T/<case>/lftp.
make_trees() {
  local c="$T/$1"
  mkdir -p "$c/inst/logs" "$c/inst/temp" "$c/lftp/logs"
  for d in $(seq -w 1 10); do
    mkdir -p "$c/inst/logs/d$d"
    for f in $(seq -w 1 100); do
      printf '%s line one of d%s f%s\r\n%s line two\r\n' "$today" "$d" "$f" "$today" > "$c/inst/logs/d$d/f$f.txt"
    done
  done
  cp -a "$c/inst/logs/." "$c/lftp/logs/"
}

# webdrop's own log before a pass: empty, or full at 100 kB.
set_log() {
  local logs="$1/logs/ftp.logs"
  rm -f "$logs" "${logs%.logs}.log"
  if [ "$2" = full ]; then
    while [ "$(stat -c %s "$logs" 2>/dev/null || echo 0)" -lt 100000 ]; do
      for _ in $(seq 100); do printf '%s :    Uploading File: d01/f001.txt to /webdrop/logs/d01/\r\n' "$today"; done >> "$logs"
    done
    head -c 100000 "$logs" > "$logs.cut" && mv "$logs.cut" "$logs"
  fi
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
pasv=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$T/ftproot" -u bench -P benchpw \
  -r "$pasv-$((pasv + 50))" >"$T/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

lftp_pass() {
  local start end
  start=$(date +%s.%N)
  lftp -e "set ftp:passive-mode on; set net:max-retries 1; mirror -R --no-perms $1/logs /lftp-$2/logs; quit" \
    -u bench,benchpw "ftp://127.0.0.1:$port" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

touch_some() {
  sleep 1.1
  for d in 01 03 05 08 10; do
    for f in 001 025 050 100; do
      printf '%s changed\r\n' "$today" >> "$1/logs/d$d/f$f.txt"
    done
  done
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

run_case() {
  local mode=$1 c="$T/$1" w_first w_first_n l_first w_incr w_incr_n l_incr t
  make_trees "$mode"
  set_log "$c/inst" "$mode"
  read -r w_first w_first_n < <("$bench" "$c/inst" "$port" bench benchpw "/webdrop-$mode" first)
  l_first=$(lftp_pass "$c/lftp" "$mode")
  # Five incremental rounds, each after the same 20 files changed on both
  # sides; the medians are compared (the machine is shared).
  local w=() l=()
  for _ in 1 2 3 4 5; do
    touch_some "$c/inst"
    touch_some "$c/lftp"
    if [ "$mode" = full ]; then set_log "$c/inst" full; fi
    read -r t w_incr_n < <("$bench" "$c/inst" "$port" bench benchpw "/webdrop-$mode" incremental)
    w+=("$t")
    l+=("$(lftp_pass "$c/lftp" "$mode")")
  done
  w_incr=$(median "${w[@]}")
  l_incr=$(median "${l[@]}")
  echo "== webdrop's log $mode ($(stat -c %s "$c/inst/logs/ftp.logs") bytes after the last)"
  echo "first pass        webdrop ${w_first}s (${w_first_n} uploads)   lftp ${l_first}s"
  echo "incremental pass  webdrop ${w_incr}s (${w_incr_n} uploads, median of ${w[*]})   lftp ${l_incr}s (median of ${l[*]})"
  echo "ratio webdrop/lftp: first $(ratio "$w_first" "$l_first")   incremental $(ratio "$w_incr" "$l_incr")"
}

echo "files in the tree: 1000 in $(df --output=fstype "$T" | tail -1 | tr -d ' ') (load: $(cut -d' ' -f1-3 /proc/loadavg))"
run_case empty
run_case full
