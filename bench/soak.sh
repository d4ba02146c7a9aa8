#!/usr/bin/env bash
# Soak: the demo's simulators (bussim with changing devices, ethsim) and
# domora with one streaming panel (zonedeck on domora's panel server) run for
# a while; domora's RSS, open descriptors and threads are sampled every
# interval. The installation lives on the checkout's disk (build/soak-run)
# unless SOAK_DIR names another folder. Prints the curve and the RSS growth
# after the warm-up (the first 5 minutes, or a sixth of a shorter run).
#   bench/soak.sh [--minutes N] [--interval S] [--netns]
# N samples after the first, one every S seconds (60: N minutes; 30 by default).
# --netns runs everything in a network namespace of its own (loopback only),
# so the fixed status ports do not meet tests that run meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=30 interval=60 netns=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --interval) interval="$2"; shift 2 ;;
    --netns) netns=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ $netns = 1 ] && [ -z "${SOAK_IN_NETNS:-}" ]; then
  exec unshare -n env SOAK_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" --minutes "$minutes" --interval "$interval"
fi

bin=$root/build/bin
run=${SOAK_DIR:-$root/build/soak-run}
. "$root/scripts/demo_layout.sh"
lay_out_demo "$run" "$bin"
export DOMORA_RUNTIME_DIR="$run/.runtime" DOMORA_LOOPBACK_DEVICES=1 QT_QPA_PLATFORM=offscreen
echo "installation: $run ($(df --output=fstype "$run" | tail -1 | tr -d ' '))"

pids=()
# domora's supervisor starts reaper from the installation, and reaper starts
# domora again: everything run from the installation's bin/ goes too, or it
# would keep opening the bus pty's name after the run.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -f "^$run/bin/" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

"$bin/bussim" --device heating --device "extern 2 1 72" --device "zonar 55 3" --device "zonar 55 4" \
  --device "zonar 55 5" --device "zonar 55 7" --change-every 5 --log /dev/null </dev/null >"$run/bussim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$run/bussim.out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$run/bussim.out")
case "$pty" in /dev/*) ;; *) echo "bussim did not start: $pty" >&2; exit 1 ;; esac
printf '%s\r\n115200\r\n' "$pty" > "$run/com.cfg"
"$bin/ethsim" --device 3.10 --base "$run" --status-to 127.0.0.1:6789 </dev/null >"$run/ethsim.out" 2>&1 &
pids+=($!)
( cd "$run/bin" && exec ./domora ) >"$run/domora.out" 2>&1 &
domora=$!
pids+=($domora)
sleep 3
( cd "$run/bin" && exec ./zonedeck /r:Kitchen ) >"$run/zonedeck.out" 2>&1 &
pids+=($!)

field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$domora/status"; }
warm=$(( minutes >= 30 ? 5 : (minutes + 5) / 6 ))
echo "sample  seconds  rss_kb  fds  threads   (load: $(cut -d' ' -f1-3 /proc/loadavg))"
first=""
last=""
for m in $(seq 0 "$minutes"); do
  [ "$m" -gt 0 ] && sleep "$interval"
  kill -0 "$domora" 2>/dev/null || { echo "domora ended; see $run/domora.out" >&2; exit 1; }
  rss=$(field VmRSS) threads=$(field Threads) fds=$(ls "/proc/$domora/fd" | wc -l)
  printf '%6d  %7d  %6d  %3d  %7d\n' "$m" "$(( m * interval ))" "$rss" "$fds" "$threads"
  [ "$m" = "$warm" ] && first=$rss
  last=$rss
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "RSS growth from sample $warm to sample $minutes: $(( last - first )) kB"
echo "status files: $(ls "$run/logs/status" 2>/dev/null | wc -l)"
