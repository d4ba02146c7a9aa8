#!/usr/bin/env bash
# From a complete event request file in "emails/" to its "eEV" frame at the
# bus simulator: domora with the demo's bus devices, 50 direct events dropped
# one at a time at random moments of the 1 s queue tick; prints the median,
# best and worst latency. The installation lives on the checkout's disk
# (build/latency-run) unless LATENCY_DIR names another folder.
#   bench/event_latency.sh [--events N] [--netns]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
events=50 netns=0
while [ $# -gt 0 ]; do
  case "$1" in
    --events) events="$2"; shift 2 ;;
    --netns) netns=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ $netns = 1 ] && [ -z "${LATENCY_IN_NETNS:-}" ]; then
  exec unshare -n env LATENCY_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" --events "$events"
fi

bin=$root/build/bin
run=${LATENCY_DIR:-$root/build/latency-run}
. "$root/scripts/demo_layout.sh"
lay_out_demo "$run" "$bin"
mkdir -p "$run/emails"
export DOMORA_RUNTIME_DIR="$run/.runtime" DOMORA_LOOPBACK_DEVICES=1 QT_QPA_PLATFORM=offscreen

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
"$bin/bussim" --device heating --device "zonar 55 3" --device "zonar 55 4" --log "$run/bus.log" \
  </dev/null >"$run/bussim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$run/bussim.out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$run/bussim.out")
case "$pty" in /dev/*) ;; *) echo "bussim did not start: $pty" >&2; exit 1 ;; esac
printf '%s\r\n115200\r\n' "$pty" > "$run/com.cfg"
( cd "$run/bin" && exec ./domora ) >"$run/domora.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -e "$run/logs/status/55-3.status" ] && break; sleep 0.1; done
echo "installation: $run ($(df --output=fstype "$run" | tail -1 | tr -d ' ')), load $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$run" "$events" <<'PY'
import os, random, statistics, sys, time
run, events = sys.argv[1], int(sys.argv[2])
log = os.path.join(run, "bus.log")
lat = []
for i in range(events):
    time.sleep(random.uniform(0.3, 1.3))  # any moment of the tick
    b = (i % 200) + 1
    frame = "37 03 65 45 56 01 %02X 00 FF FF" % b
    start = os.path.getsize(log)
    name = os.path.join(run, "emails", "bench%03d.run" % i)
    body = "Bench; Direct\r\nDirect Event Dont change this file\r\n55\r\n3\r\n1\r\n%d\r\n0\r\n255\r\n255\r\n" % b
    with open(name + ".tmp", "wb") as f:
        f.write(body.encode())
    t0 = time.monotonic()
    os.rename(name + ".tmp", name)
    seen = None
    while time.monotonic() - t0 < 10:
        with open(log, "rb") as f:
            f.seek(start)
            text = f.read().decode("latin-1")
        if any(l.startswith("rx ") and frame in l for l in text.splitlines()):
            seen = time.monotonic() - t0
            break
        time.sleep(0.002)
    if seen is None:
        print("event %d: no frame within 10 s" % i, file=sys.stderr)
        continue
    lat.append(seen * 1000)
    while os.path.exists(name) and time.monotonic() - t0 < 15:
        time.sleep(0.01)
if lat:
    lat.sort()
    print("events %d of %d   median %.0f ms   best %.0f ms   worst %.0f ms" %
          (len(lat), events, statistics.median(lat), lat[0], lat[-1]))
PY
