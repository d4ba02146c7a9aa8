#!/usr/bin/env bash
# webdrop's mirror pass against lftp's "mirror -R": the same fixture logs tree
# (1,000 files in 10 folders: as many as webdrop's state table holds), the
# same pyftpdlib server on loopback, a first pass and an incremental pass after
# 20 files changed; webdrop logs as the program does.
# Usage: bench/webdrop_vs_lftp.sh [build dir]   (default: build)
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
mkdir -p "$T/inst/logs" "$T/inst/temp" "$T/lftp/logs" "$T/ftproot"
today=$(date '+%Y-%m-%d %H:%M:%S')
for d in $(seq -w 1 10); do
  mkdir -p "$T/inst/logs/d$d"
  for f in $(seq -w 1 100); do
    printf '%s line one of d%s f%s\r\n%s line two\r\n' "$today" "$d" "$f" "$today" > "$T/inst/logs/d$d/f$f.txt"
  done
done
cp -a "$T/inst/logs/." "$T/lftp/logs/"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
pasv=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$T/ftproot" -u bench -P benchpw \
  -r "$pasv-$((pasv + 50))" >"$T/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

lftp_pass() {
  local start end
  start=$(date +%s.%N)
  lftp -e "set ftp:passive-mode on; set net:max-retries 1; mirror -R --no-perms $T/lftp/logs /lftp/logs; quit" \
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

read -r w_first w_first_n < <("$bench" "$T/inst" "$port" bench benchpw /webdrop first)
l_first=$(lftp_pass)
# Five incremental rounds, each after the same 20 files changed on both sides;
# the medians are compared (the machine is shared).
w=(); l=()
for _ in 1 2 3 4 5; do
  touch_some "$T/inst"
  touch_some "$T/lftp"
  read -r t w_incr_n < <("$bench" "$T/inst" "$port" bench benchpw /webdrop incremental)
  w+=("$t")
  l+=("$(lftp_pass)")
done
w_incr=$(median "${w[@]}")
l_incr=$(median "${l[@]}")

echo "files in the tree: 1000 in $(df --output=fstype "$T" | tail -1 | tr -d ' ') (load: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "first pass        webdrop ${w_first}s (${w_first_n} uploads)   lftp ${l_first}s"
echo "incremental pass  webdrop ${w_incr}s (${w_incr_n} uploads, median of ${w[*]})   lftp ${l_incr}s (median of ${l[*]})"
echo "ratio webdrop/lftp: first $(ratio "$w_first" "$l_first")   incremental $(ratio "$w_incr" "$l_incr")"
