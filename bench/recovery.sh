#!/usr/bin/env bash
# Recovery times: the demo's installation with the release-built programs on
# loopback meets the faults of an unattended year, one after another, and for
# each one the time from the fault's end to the recovery is printed, as the
# programs' own output and effects show it:
#   a second domora      its start -> it has said so and ended
#   serial line back     bussim started again on the same link -> domora's
#                        "polling runs again" and the first status query answered
#   full disk freed      the filler removed -> the kept request's "eEV" carried
#                        out at bussim and the request out of the queue
#   FTP server back      the server listens again -> webdrop (under reaper) has
#                        the whole folder on the server
#   domora killed        SIGKILL -> reaper's new domora has its window, polls
#                        the bus and writes its keep-alive file
#   port after start     domora starts before its serial port exists; bussim
#                        and its link come up later -> domora's "polling runs
#                        again" and the first status query answered
#   request in hang-up   a request written while the line is away (longer than
#                        five resends take) -> its "eEV" at the new bussim, and
#                        how often it ran
#   textrelay killed     SIGKILL once a pass has named every file of six SMS,
#                        before its deletes -> the next pass: each SMS's event
#                        once, the SIM empty (a third pass finds nothing)
#   hung program         a program of reaper's list without a window stops
#                        renewing its keep-alive -> reaper has ended that copy
#                        and started a new one
#   sideset's export     domora's export copy (sideset's save) beside the
#                        running manager -> it has ended, the exports written
#   full disk, all       the installation's whole disk full for longer than
#                        every keep-alive limit -> no program was closed or
#                        started again, and the request written meanwhile ran
# Everything runs in namespaces of its own: network (the fixed FTP and status
# ports meet no test), mounts (a small tmpfs under "emails/" for the full
# disk, a /dev/shm for the serial link) and processes (whatever reaper starts
# ends with the run). reaper ticks every DOMORA_REAPER_TICK_MS, 500 by default
# here (1000 is its own): its keep-alive limits shrink with the tick, and at
# 100 ms a restarted domora is closed again before its first status arrives.
# The installation lives on a tmpfs mounted at <build dir>/recovery-run
# (or RECOVERY_DIR) for the run only; the simulators' and the FTP server's
# output stays in the folder of that name followed by "-aside". Needs root
# (namespaces and mounts).
#   bench/recovery.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
if [ -z "${RECOVERY_IN_NS:-}" ]; then
  exec unshare --net --mount --propagation private --pid --kill-child=TERM --mount-proc \
    env RECOVERY_IN_NS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build"
fi
[ $$ = 1 ] || { echo "recovery.sh runs only as the first process of namespaces of its own" >&2; exit 1; }

bin=$build/bin
disk=${RECOVERY_DIR:-$build/recovery-run}
# The installation on a disk of its own (a tmpfs of this mount namespace, so
# it goes with the run), which the "full disk, all" case fills.
mkdir -p "$disk"
mount -t tmpfs -o size=64m,mode=0755 none "$disk"
run=$disk/base
# What the simulators and the FTP server write stays off that disk.
aside=$disk-aside
rm -rf "$aside"
mkdir -p "$aside"
for prog in domora reaper webdrop bussim textrelay modemsim keymaterial.cfg; do
  [ -e "$bin/$prog" ] || { echo "no $bin/$prog: build the programs first" >&2; exit 1; }
done
. "$root/scripts/demo_layout.sh"
lay_out_demo "$run" "$bin"
ftproot=$run/.ftproot
# Serial ports are named under /dev: the link lives in a /dev/shm of the
# run's own.
mount -t tmpfs -o size=4m,mode=1777 none /dev/shm
link=/dev/shm/com
mkdir -p "$run/emails" "$ftproot/base/emails" "$run/logs/burst"
# webdrop makes the folders on the server when it starts: the folder of the
# pass that is cut exists by then.
printf 'seed\r\n' >"$run/logs/burst/f0999.txt"
mount -t tmpfs -o size=256k,mode=0700 none "$run/emails"
ftp_port=2121 ftp_pasv=30000 ftp_pid=0
tick=${DOMORA_REAPER_TICK_MS:-500}
export DOMORA_RUNTIME_DIR=/dev/shm/runtime DOMORA_LOOPBACK_DEVICES=1 QT_QPA_PLATFORM=offscreen \
  DOMORA_RESULTS_STDOUT=1 DOMORA_REAPER_TICK_MS=$tick
# webdrop under reaper as an installation runs it, mirroring logs/ to the
# loopback server every second.
mkdir -p "$run/killexec"
printf '%s\r\n' "Ftp Gateway for Domora" webdrop.exe \
  "/U:bench /P:benchpw /W:127.0.0.1 /O:$ftp_port /D:/base /A /Interval:1" 100000 300 "$run/webdrop.stp" \
  >"$run/killexec/ftp.runs"
# A windowless program of reaper's list: it renews its keep-alive every
# second and notes each start, until the file "hang" makes it hang.
printf '%s\n' '#!/bin/sh' 'echo "$$" >>"$1/hanger.starts"' 'while :; do' \
  '  [ -e "$1/hang" ] && exec sleep 100000' '  touch "$1/hanger.stp"' '  sleep 1' 'done' >"$run/bin/hanger"
chmod +x "$run/bin/hanger"
hang_limit=20
printf '%s\r\n' "Hanger" hanger.exe "$run" 100000 "$hang_limit" "$run/hanger.stp" >"$run/killexec/hanger.runs"

# Everything in this process namespace is the run's own (the script is its
# first process): reaper, the programs it starts and the simulators end
# with it.
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" != 1 ] && kill -KILL "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

NOW=0
now() { local t=${EPOCHREALTIME/./}; NOW=$(( 10#$t / 1000 )); }
# wait_for SECONDS COMMAND...: true once COMMAND holds, polled every 20 ms.
wait_for() {
  local limit=$1; shift
  now; local until=$(( NOW + limit * 1000 ))
  while ! "$@"; do
    now; [ "$NOW" -ge "$until" ] && return 1
    sleep 0.02
  done
}
says() { grep -qF -- "$2" "$1" 2>/dev/null; }
row() { local what=$1; shift; printf '%-18s %s\n' "$what" "$*"; }
since() { now; echo $(( NOW - $1 )); }

bussim_pid=0 buslog=
start_bus() {
  buslog=$1
  "$bin/bussim" --device heating --device "extern 2 1 72" --device "zonar 55 3" --device "zonar 55 4" \
    --link "$link" --log "$buslog" </dev/null >>"$aside/bussim.out" 2>&1 &
  bussim_pid=$!
  wait_for 10 test -L "$link" || { echo "bussim did not start: $(tail -n 3 "$aside/bussim.out")" >&2; exit 1; }
}
start_ftp() {
  /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$ftp_port" -w -d "$ftproot" -u bench -P benchpw \
    -r "$ftp_pasv-$((ftp_pasv + 20))" >>"$aside/ftpd.out" 2>&1 &
  ftp_pid=$!
}
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$ftp_port") 2>/dev/null; }

# The serial adapter appears only after domora has started (as a USB
# adapter that enumerates late): bussim and its link come up once domora
# has said that the port is not there.
port_row=
case_port_after_start() {
  local t0 opened=- polled=-
  wait_for 60 says "$run/domora.out" "is not there" || true
  # Past its start-up (reaper runs webdrop by then), so the time measured
  # is the port's, not the start's.
  wait_for 120 says "$run/logs/wdt.log" "Executing: $run/bin/webdrop" || true
  start_bus "$aside/bus-1.log"
  now; t0=$NOW
  if wait_for 60 says "$run/domora.out" "polling runs again"; then opened=$(since "$t0"); fi
  if wait_for 60 says "$buslog" "status "; then polled=$(since "$t0"); fi
  port_row="port open $opened ms, first status query answered $polled ms after the port appeared"
}

printf '%s\r\n115200\r\n' "$link" >"$run/com.cfg"
start_ftp
wait_for 10 listens || { echo "the FTP server did not start: $(tail -n 3 "$aside/ftpd.out")" >&2; exit 1; }
( cd "$run/bin" && exec ./domora ) >"$run/domora.out" 2>&1 &
domora_pid=$!
case_port_after_start
wait_for 120 test -e "$run/logs/status/55-3.status" || { echo "domora does not poll; see $run/domora.out" >&2; exit 1; }
wait_for 120 says "$run/logs/wdt.log" "Executing: $run/bin/webdrop" ||
  { echo "reaper did not start webdrop; see $run/logs/wdt.log" >&2; exit 1; }
echo "installation: $run ($(df --output=fstype "$run" | tail -1 | tr -d ' ')), reaper tick $tick ms," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
row "port after start" "$port_row"

# A second domora on the same installation.
now; t0=$NOW
( cd "$run/bin" && exec ./domora ) >"$run/domora-second.out" 2>&1 &
second=$!
if wait_for 60 eval '! kill -0 $second 2>/dev/null'; then
  code=0; wait "$second" || code=$?
  row "a second domora" "ended $(since "$t0") ms after its start (exit code $code):" \
    "$(grep -m1 -o 'domora is already running.*' "$run/domora-second.out" | tr -d '\r' || echo "said nothing")"
else
  row "a second domora" "still runs after 60 s"
  kill -KILL "$second" 2>/dev/null || true
fi

# The serial line goes away for two seconds and comes back under the same name.
kill "$bussim_pid"; wait "$bussim_pid" 2>/dev/null || true
wait_for 30 says "$run/domora.out" "the line has hung up" || true
sleep 2
start_bus "$aside/bus-2.log"
now; t0=$NOW
opened=- answered=-
if wait_for 60 says "$run/domora.out" "polling runs again"; then opened=$(since "$t0"); fi
if wait_for 60 says "$buslog" "status "; then answered=$(since "$t0"); fi
row "serial line back" "port open again $opened ms, first status query answered $answered ms"

# A request written while the serial line is away, for longer than its five
# resends would take: it waits for the line and runs once when it is back.
case_request_during_hangup() {
  local outage=${RECOVERY_OUTAGE_S:-30} hangups t0 ran=- runs failed=no
  hangups=$(grep -c "the line has hung up" "$run/domora.out" || true)
  kill "$bussim_pid"; wait "$bussim_pid" 2>/dev/null || true
  wait_for 30 eval '[ "$(grep -c "the line has hung up" "$run/domora.out")" -gt "$hangups" ]' || true
  printf 'Kitchen; Kitchen lights on\r\n' >"$run/emails/.q2"
  mv "$run/emails/.q2" "$run/emails/q2.run"
  sleep "$outage"
  start_bus "$run/bus-3.log"
  now; t0=$NOW
  if wait_for 60 says "$buslog" "exec 55,3"; then ran=$(since "$t0"); fi
  sleep 6   # a resend would have come by now
  runs=$(grep -c "exec 55,3" "$buslog" || true)
  [ -n "$(ls -A "$run/emails/failed" 2>/dev/null)" ] && failed=yes
  row "request in hang-up" "line away $outage s: ran $ran ms after it came back, $runs time(s), failed/: $failed"
}
case_request_during_hangup

# A full disk under "emails/": a request written while there was room gets
# its name once the disk is full, stays queued, and runs once there is room.
request='Kitchen; Kitchen lights on'
printf '%s\r\n' "$request" >"$run/emails/.q1"
cat /dev/zero >"$run/emails/.filler" 2>/dev/null || true
mv "$run/emails/.q1" "$run/emails/q1.run"
if wait_for 60 says "$run/domora.out" "kept in the queue for a later try"; then
  sleep 3   # a few more queue ticks on the full disk
  before=$(grep -c 'exec 55,3' "$buslog" || true)
  rm -f "$run/emails/.filler"
  now; t0=$NOW
  ran=- left=-
  if wait_for 60 eval '[ "$(grep -c "exec 55,3" "$buslog")" -gt "$before" ]'; then ran=$(since "$t0"); fi
  if wait_for 60 eval '[ ! -e "$run/emails/q1.run" ]'; then left=$(since "$t0"); fi
  row "full disk freed" "eEV at bussim $ran ms, request out of the queue $left ms"
else
  rm -f "$run/emails/.filler"
  row "full disk freed" "the request was not kept: $(grep -m1 -e 'unknown event' -e 'q1.run' "$run/domora.out" | tr -d '\r')"
fi

# The FTP server goes away in the middle of a pass of 400 new files.
for i in $(seq 1000 1399); do printf 'line %d\r\n' "$i" >"$run/logs/burst/f$i.txt"; done
served() { local n=0; [ -d "$ftproot/base/logs/burst" ] && n=$(ls "$ftproot/base/logs/burst" | wc -l); echo "$n"; }
if wait_for 120 eval '[ "$(served)" -ge 21 ]'; then
  kill -KILL "$ftp_pid"; wait "$ftp_pid" 2>/dev/null || true
  cut=$(( $(served) - 1 ))
  sleep 2
  start_ftp
  wait_for 30 listens || true
  now; t0=$NOW
  if wait_for 300 eval '[ "$(served)" -ge 401 ]'; then
    row "FTP server back" "mirror whole $(since "$t0") ms (cut at $cut of 400 files; reaper started webdrop" \
      "again $(( $(grep -c "Executing: $run/bin/webdrop" "$run/logs/wdt.log") - 1 )) times)"
  else
    row "FTP server back" "mirror holds $(( $(served) - 1 )) of 400 files 300 s after the server came back"
  fi
else
  row "FTP server back" "the pass did not start; see $run/logs/ftp.logs"
fi

# A windowless program that hangs: reaper ends the copy it started (by its
# process id) once the keep-alive is older than the limit, and starts another.
hanger_starts() { grep -c . "$run/hanger.starts" 2>/dev/null || echo 0; }
case_hung_program() {
  if ! wait_for 60 eval '[ "$(hanger_starts)" -ge 1 ]'; then
    row "hung program" "reaper never started it"; return
  fi
  local first before took gone=yes
  first=$(tail -n 1 "$run/hanger.starts")
  before=$(hanger_starts)
  touch "$run/hang"
  now; local t0=$NOW
  if wait_for 120 eval '[ "$(hanger_starts)" -gt "$before" ]'; then
    took=$(since "$t0")
    rm -f "$run/hang"
    [ -e "/proc/$first" ] && [ "$(cut -d' ' -f3 "/proc/$first/stat")" != Z ] && gone=no
    row "hung program" "started again $took ms after it hung (keep-alive limit $(( hang_limit * tick )) ms," \
      "the hung copy ended: $gone)"
  else
    rm -f "$run/hang"
    row "hung program" "not started again 120 s after it hung"
  fi
}

# sideset's save runs domora's export copy beside the running manager: it
# must run (not end as a second manager) and write the exports anew.
case_sideset_export() {
  local manager code=0 took fresh same="changed"
  manager=$(cat "$run/.domora.lock")
  touch "$run/.export-start"
  now; local t0=$NOW
  ( cd "$run/bin" && exec ./domora /nd /nr /nt /ne /mobile /offline /AutoShutdown ) >"$run/domora-export.out" 2>&1 ||
    code=$?
  took=$(since "$t0")
  fresh=$(find "$run/dMobile/devs" -name '*.dev' -newer "$run/.export-start" 2>/dev/null | wc -l)
  [ "$(cat "$run/.domora.lock")" = "$manager" ] && same="the same process"
  row "sideset's export" "ended $took ms after its start (exit code $code), $fresh device exports written anew," \
    "manager $same"
}

# The whole disk of the installation full for longer than every keep-alive
# limit (reaper's for its programs, domora's for reaper): each keep-alive is
# renewed by moving its time, so nothing is closed or started again; a
# request written meanwhile runs once there is room.
case_full_disk_all() {
  local limit=0 f l ms
  for f in "$run"/killexec/*.runs; do   # ticks of reaper
    case $f in *hanger.runs) continue ;; esac
    l=$(sed -n 5p "$f" | tr -d '\r'); ms=$(( l * tick )); [ "$ms" -gt "$limit" ] && limit=$ms
  done
  for f in "$run"/exec/*.runs; do       # seconds of domora's supervisor
    [ -e "$f" ] || continue
    l=$(sed -n 5p "$f" | tr -d '\r'); ms=$(( l * 1000 )); [ "$ms" -gt "$limit" ] && limit=$ms
  done
  local domora_before reaper_before lines_before execs_before full ran=- closed same=no
  domora_before=$(cat "$run/.domora.lock")
  reaper_before=$(cat "$run/.reaper.lock")
  lines_before=$(wc -l <"$run/logs/wdt.log")
  execs_before=$(grep -c 'exec 55,3' "$buslog" || true)
  printf '%s\r\n' 'Kitchen; Kitchen lights on' >"$run/emails/.q2"
  [ -n "$disk" ] && [ -d "$disk/base" ] || { row "full disk, all" "no disk of its own"; return; }
  cat /dev/zero >"$disk/.filler" 2>/dev/null || true
  cat /dev/zero >"$run/emails/.filler" 2>/dev/null || true
  mv "$run/emails/.q2" "$run/emails/q2.run"
  now; local t0=$NOW
  sleep $(( limit / 1000 + 10 ))
  full=$(since "$t0")
  rm -f "$disk/.filler" "$run/emails/.filler"
  now; t0=$NOW
  if wait_for 60 eval '[ "$(grep -c "exec 55,3" "$buslog")" -gt "$execs_before" ]'; then ran=$(since "$t0"); fi
  sleep 5
  closed=$(tail -n +"$(( lines_before + 1 ))" "$run/logs/wdt.log" | grep -v -e Hanger -e hanger |
    grep -c -e 'Trying to Close' -e 'Ending process' -e "Executing: $run/bin/domora" -e "Executing: $run/bin/webdrop" ||
    true)
  [ "$(cat "$run/.domora.lock")" = "$domora_before" ] && [ "$(cat "$run/.reaper.lock")" = "$reaper_before" ] && same=yes
  row "full disk, all" "full $full ms (longest keep-alive limit $limit ms): domora and reaper the same processes:" \
    "$same, closes and starts meanwhile $closed, request ran $ran ms after room" \
    "($(( $(grep -c 'exec 55,3' "$buslog") - execs_before )) time)"
  if [ "$same" != yes ] || [ "$closed" != 0 ]; then
    tail -n +"$(( lines_before + 1 ))" "$run/logs/wdt.log" | grep -v -e Hanger -e hanger | sed 's/^/    wdt.log: /'
  fi
  if [ "$ran" = - ]; then
    grep -h -F q2.run "$run/domora.out" 2>/dev/null | sort -u | head -n 5 | sed 's/^/    domora: /'
    find "$run/emails" -name 'q2.run*' | sed 's/^/    left: /'
  fi
}

case_hung_program
case_sideset_export
case_full_disk_all

# domora killed outright: reaper sees its window gone and starts it again.
registered() {
  grep -l -x -F "title Domora Manager" "$DOMORA_RUNTIME_DIR"/*.win 2>/dev/null | while read -r f; do
    p=$(awk '$1 == "pid" { print $2 }' "$f" 2>/dev/null)   # the killed one's entry goes
    [ -n "$p" ] && [ "$p" != "$domora_pid" ] && [ -e "/proc/$p" ] && echo "$p"
  done | head -n 1
}
polls=$(grep -c '^status ' "$buslog" || true)
kill -KILL "$domora_pid"; wait "$domora_pid" 2>/dev/null || true
now; t0=$NOW
window=- polled=- alive=-
if wait_for 120 eval '[ -n "$(registered)" ]'; then window=$(since "$t0"); fi
if wait_for 120 eval '[ "$(grep -c "^status " "$buslog")" -gt "$polls" ]'; then polled=$(since "$t0"); fi
written() { local m; m=$(stat -c %.3Y "$run/external.stp" 2>/dev/null) || return 1; [ "${m/./}" -gt "$t0" ]; }
if wait_for 120 written; then alive=$(since "$t0"); fi
row "domora killed" "new domora's window $window ms, first status query answered $polled ms," \
  "keep-alive written $alive ms"
# textrelay in an installation of its own (nothing there takes its event
# files), its modem the simulator on a pty: killed once the pass has named
# the files of all six SMS, before its deletes go out, then run again.
case_textrelay_kill() {
  local sms=$run/sms modem=/dev/shm/modem i pid t0 pass2=- again taken named
  mkdir -p "$sms/bin" "$sms/logs"
  ln -sf "$bin/textrelay" "$sms/bin/textrelay"
  for i in 1 2 3 4 5 6; do
    printf 'text +48601234567|24/05/06,07:08:0%d+08|Kitchen; S%d; \\t\n' "$i" "$i"
  done >"$sms/modem.script"
  echo pdu-mode >>"$sms/modem.script"
  "$bin/modemsim" --link "$modem" --script "$sms/modem.script" </dev/null >>"$aside/modemsim.out" 2>&1 &
  local modem_pid=$!
  wait_for 10 test -L "$modem" || { row "textrelay killed" "modemsim did not start"; return; }
  printf '%s\r\n' "$modem" 9600 PDU "" 5 10 20 20 20000 60 +48601234567 >"$sms/sms.cfg"
  printf '%s\r\n' '>ATE0' '<OK' '>AT+CMGF=0' '<OK' '>AT+CMGL=4' '<%OK' '>AT+CMGS=' '<OK' >"$sms/sms.body"
  ( cd "$sms/bin" && exec ./textrelay ) >>"$run/textrelay.out" 2>&1 &
  pid=$!
  named() { ls "$sms/smsin" 2>/dev/null | grep -c '\.txt$' || true; }
  if wait_for 60 eval '[ "$(named)" -ge 6 ]'; then kill -KILL "$pid"; fi
  wait "$pid" 2>/dev/null || true
  now; t0=$NOW
  ( cd "$sms/bin" && exec ./textrelay ) >>"$run/textrelay.out" 2>&1 && pass2=$(since "$t0")
  taken=$(grep -c "was taken before; deleted now" "$sms/logs/sms.log" || true)
  ( cd "$sms/bin" && exec ./textrelay ) >>"$run/textrelay.out" 2>&1 || true
  again=$(( $(grep -c "was taken before; deleted now" "$sms/logs/sms.log" || true) - taken ))
  named=$(ls "$sms/emails" | grep -c '^Kitchen- S[1-6]\.run$' || true)
  row "textrelay killed" "next pass $pass2 ms: $named event files of 6 ($(ls "$sms/emails" | wc -l) in all)," \
    "$taken SMS deleted without a second take, $again listed by the pass after (0: SIM empty)," \
    "note left: $([ -e "$sms/sms.taken" ] && echo yes || echo no)"
  kill "$modem_pid" 2>/dev/null; wait "$modem_pid" 2>/dev/null || true
}
case_textrelay_kill

echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
