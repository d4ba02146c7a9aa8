#!/usr/bin/env bash
# The demo a newcomer runs, headless for 110 seconds (long enough for domora's
# supervisor to start the watchdog): every simulated device
# reports, outputs change, the Ethernet controller's status arrives, nodeplan
# uploads the controller's settings to a TFTP server on its address and
# sendrail sends it an event, the demo's event request is executed on the
# bus, domora uploads Kitchen's configuration over the bus and goes on
# polling, the run ends cleanly and leaves nothing running. Midway sideset
# is opened and saved, as the README invites, and sendrail must still reach
# the controller afterwards; a second demo started beside it refuses and
# leaves it alone. A short run ends while it waits for a status and says
# so, and that it leaves two requests in emails/; it names sideset, started
# by hand from bin/, as left running, and not a shell whose folder is bin/.
# A demo started then in that folder names sideset and ends without laying
# it out; once sideset has ended, what an earlier demo left running there
# is ended by the next demo. A last run, as another user when the test may change its user, polls
# the bus and is stopped with Ctrl-C as the last device first reports: the
# narrator takes no step after the stop began.
#   demo_test.sh <folder of the built programs>
# As root it runs in a network namespace of its own where lo holds only
# 127.0.0.1 (as in a container), so the status broadcasts to 127.255.255.255
# meet no other program on this host.
set -uo pipefail
bin=${1:?folder of the built programs}
src=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${DEMO_TEST_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n env DEMO_TEST_NETNS=1 "$0" "$@"
fi
[ -n "${DEMO_TEST_NETNS:-}" ] && ip link set lo up

tmp=$(mktemp -d /tmp/domora-demo-test.XXXXXX)
demo=""
by_hand="" leftover="" shell=""
trap '[ -z "$demo" ] || kill "$demo" 2>/dev/null; kill $by_hand $leftover 2>/dev/null; exec 7>&-; wait; rm -rf "$tmp"' EXIT
run="$tmp/run"
seconds=110
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$1" "$tmp/out"; }
# Whether FILE (default: the demo's output) holds TEXT in one of the demo's
# lines, a line folded onto indented lines read as one.
said() {
  awk '/^demo    \|   / { sub(/^demo    \|   /, " "); printf "%s", $0; next } NR > 1 { print "" } { printf "%s", $0 }
       END { print "" }' "${2:-$tmp/out}" | grep -F -- "$1" >/dev/null
}
# The command line of the process at /proc path $1, its arguments each
# followed by a blank, in REPLY. Read by bash itself: a program started for
# each of a few hundred processes takes seconds on a loaded machine, longer
# than a short demo runs.
cmdline() {
  local IFS=' '
  local -a args
  mapfile -d '' -t args 2>/dev/null <"$1/cmdline" || return 1
  REPLY="${args[*]}${args[*]:+ }"
}
# Waits up to $1 seconds for a line of the demo's output holding $2.
await() {
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    has "$2" && return 0
    kill -0 "$demo" 2>/dev/null || { has "$2"; return; }
    sleep 0.2
  done
  return 1
}

env -u DISPLAY -u WAYLAND_DISPLAY DOMORA_DEMO_BIN="$bin" DOMORA_DEMO_RUN="$run" \
  "$src/scripts/demo" --seconds $seconds >"$tmp/out" 2>"$tmp/err" &
demo=$!
await 300 "demo    | starting domora" || fail "domora was not started"
domora_started=$SECONDS

# A demo started in FOLDER beside what runs there refuses: a code other than
# 0 (and no timeout), nothing on its standard output, the folder not laid
# out again. What it said is left in $tmp/NAME.err.
#   refused_demo FOLDER NAME WHAT
refused_demo() {
  local folder=$1 name=$2 what=$3 inode rc
  touch "$folder/demo-logs/second-demo-mark"
  inode=$(stat -c %i "$folder")
  env -u DISPLAY -u WAYLAND_DISPLAY DOMORA_DEMO_BIN="$bin" DOMORA_DEMO_RUN="$folder" \
    timeout 60 "$src/scripts/demo" --seconds 5 >"$tmp/$name.out" 2>"$tmp/$name.err"
  rc=$?
  [ $rc != 0 ] && [ $rc != 124 ] || fail "$what: the second demo exited with $rc"
  [ ! -s "$tmp/$name.out" ] || fail "$what: the second demo went on: $(cat "$tmp/$name.out")"
  [ -e "$folder/demo-logs/second-demo-mark" ] && [ "$(stat -c %i "$folder")" = "$inode" ] ||
    fail "$what: the second demo laid the folder out again"
}

# A second demo beside it, from the same clone for the same folder: it says
# that a demo runs there, with that demo's pid, and ends without touching
# it (the first goes on with its whole story, checked below).
if kill -0 "$demo" 2>/dev/null; then
  refused_demo "$run" second "a second demo beside the first"
  grep -qF "a demo already runs in $run (pid $demo)" "$tmp/second.err" ||
    fail "the second demo did not say that a demo runs: $(cat "$tmp/second.out" "$tmp/second.err")"
else
  fail "the demo ended before a second could be started beside it"
fi

# Opening sideset once, as the README invites, and pressing its Save leave
# the controllers' key as the simulators have it: sendrail's event still
# gets through.
if await 120 "demo    | sendrail"; then
  keys=$(cat "$run"/hsh.cfg* 2>/dev/null | md5sum)
  ( cd "$run/bin" && DOMORA_RUNTIME_DIR="$run/.runtime" QT_QPA_PLATFORM=offscreen timeout 8 ./sideset ) \
    >"$tmp/sideset.out" 2>&1 </dev/null
  [ $? = 124 ] || fail "sideset did not stay open: $(cat "$tmp/sideset.out")"
  [ "$(cat "$run"/hsh.cfg* 2>/dev/null | md5sum)" = "$keys" ] || fail "opening sideset changed the key files"
  # Its Save writes the key from the shipped settings: the very key the
  # controllers hold. The save waits for nodeplan until its Exit.
  ( cd "$run/bin" && DOMORA_RUNTIME_DIR="$run/.runtime" DOMORA_LOOPBACK_DEVICES=1 QT_QPA_PLATFORM=offscreen \
      timeout 120 ./sidesetdrive ) >"$tmp/sideset-save.out" 2>&1 </dev/null
  grep -qx 'saved' "$tmp/sideset-save.out" || fail "sideset's save did not end: $(cat "$tmp/sideset-save.out")"
  grep -qx 'nodeplan ended with its Exit' "$tmp/sideset-save.out" || fail "sideset's save ran no nodeplan"
  ! grep -q '^message: ' "$tmp/sideset-save.out" || fail "sideset's save said: $(grep '^message: ' "$tmp/sideset-save.out")"
  [ "$(cat "$run"/hsh.cfg* 2>/dev/null | md5sum)" = "$keys" ] || fail "sideset's save changed the key files"
  sent_before=$(grep -c '^event 000A2100020000000000$' "$run/demo-logs/ethsim.out")
  ( cd "$run/bin" && DOMORA_RUNTIME_DIR="$run/.runtime" DOMORA_LOOPBACK_DEVICES=1 QT_QPA_PLATFORM=offscreen \
      ./nodeplandrive send 000010 "Sprinkler (toggle)" ) >"$tmp/send.out" 2>&1 </dev/null
  grep -q '^status bar: Event Sent OK\.' "$tmp/send.out" || fail "sendrail failed after sideset's save: $(cat "$tmp/send.out")"
  [ "$(grep -c '^event 000A2100020000000000$' "$run/demo-logs/ethsim.out")" = $((sent_before + 1)) ] ||
    fail "the controller did not get sendrail's event after sideset's save"
  if grep -q 'rejected' "$run/demo-logs/ethsim.out"; then fail "the controller rejected an event"; fi
else
  fail "the demo's nodeplan step did not reach sendrail"
fi

wait "$demo"
rc=$?
demo=""
# The stop is due within 30 seconds of the time set; the bound here only
# guards against a stop that takes minutes.
[ $((SECONDS - domora_started)) -le $((seconds + 90)) ] ||
  fail "the demo ended $((SECONDS - domora_started - seconds)) seconds after its time"

[ $rc = 0 ] || fail "scripts/demo exited with $rc"
if grep -q 'Traceback' "$tmp/out" "$tmp/err"; then fail "a Python traceback in the demo's output"; fi
# The closing line comes last (a long folder name puts its end on a line of its own).
tail -n 2 "$tmp/out" | grep -F "demo    | domora ended (exit code 0); the simulators are stopped" >/dev/null ||
  fail "the demo did not end with its closing line"
# The watchdog that domora's supervisor started is stopped with the rest,
# before it could start domora again.
grep -qE '^demo    \| also stopped what .* reaper\([0-9]+\)' "$tmp/out" || fail "the demo did not stop the watchdog"
has "demo    | the configuration form wrote layers-gen.txt" || fail "the configuration form step wrote no layer file"

for device in "Heating (1,1)" "External (2,1)" "Kitchen (55,3)" "Bathroom (55,4)" "Living Room (55,5)" \
              "Bedroom (55,7)" "Garden Node (0,10)" "Linkora Hub (0,254)"; do
  has "status  | $device first status: " || fail "no first status of $device"
done

# An output that changes: one device with two different sets of outputs on.
changed=$(sed -n 's/^status  | \([^(]*([0-9,]*)\)[^:]*: .*outputs on: \([^;]*\);.*/\1|\2/p' "$tmp/out" |
          sort -u | cut -d'|' -f1 | uniq -d | head -n 1)
[ -n "$changed" ] || fail "no device changed its outputs"

# The Ethernet controller's status carries its clock: today's date.
has "Garden Node (0,10) first status: program 0 Disarmed; outputs on: 1 Sprinkler; clock $(date +%d.%m.%y)" ||
  fail "the Ethernet controller's status is not today's"

has 'demo    | every device has reported; an event request goes into emails/demo.run' ||
  fail "the demo dropped no event request"
has "results | Kitchen - Kitchen lights off" || fail "domora did not run the event request"
has "results | Kitchen ->    Event executed" || fail "the bus did not confirm the event"
[ ! -e "$run/emails/demo.run" ] || fail "the event request was left in emails/"

# nodeplan's upload reached the simulated controller: the upload-mode event,
# and the HEX file nodeplan saved, byte for byte, at the TFTP server.
if [ "$(id -u)" = 0 ]; then
  has "demo    | the TFTP server did not start" && fail "the TFTP server did not start"
  has "ethsim  | upload-mode" || fail "the controller saw no upload-mode event"
  has "demo    | the simulated controller confirmed the upload-mode event" || fail "the demo did not tell of the upload-mode event"
  hex="$run/000010/000010.hex"
  [ -s "$hex" ] || fail "nodeplan saved no 000010.hex"
  cmp -s "$hex" "$run/demo-logs/tftproot/000010.hex" || fail "the TFTP server did not get the saved HEX file"
  has "demo    | the TFTP server received 000010.hex, $(stat -c %s "$hex" 2>/dev/null) bytes, the same bytes" ||
    fail "the demo did not give the size of the HEX file received"
else
  has "demo    | not root: a TFTP server cannot bind port 69" || fail "the skipped upload was not told"
fi
# The page edits are in the device's files (the upload was built from them).
grep -qx $'Rose Bed Light\r' "$run/000010/OutputNames.txt" || fail "the output name was not saved"
grep -rqa "Sprinkler (1)" "$run/db/events/000010" || fail "the scheduler row was not saved"
# sendrail's event: ethsim received it, and the window said so.
[ -x "$run/bin/$(head -n 1 "$run/bin/tcpevent.cfg" | tr -d '\r' | sed 's/\.exe$//')" ] ||
  fail "bin/tcpevent.cfg names no program of bin/"
has "ethsim  | event 000A2100020000000000" || fail "the controller did not get sendrail's event"
has 'demo    | sendrail'"'"'s status bar reads "Event Sent OK."' || fail "sendrail's event was not confirmed"

# Kitchen's configuration upload over the bus: the blocks acknowledged, as
# bussim's log has them, and a Kitchen status after it.
acked=$(grep -E '^block 55,3 ' "$run/demo-logs/bussim.log" | grep -cvE ' (refused|unanswered)$')
blocks=$(sed -n "s/^demo    | bussim acknowledged \([0-9]*\) blocks of Kitchen's configuration.*/\1/p" "$tmp/out")
[ -n "$blocks" ] && [ "$blocks" -gt 0 ] || fail "no blocks of Kitchen's configuration acknowledged"
[ "$blocks" = "$acked" ] || fail "the demo counted $blocks blocks, bussim's log $acked"
has "demo    | polling went on: a new Kitchen status arrived after the upload" || fail "no Kitchen status after the upload"
[ ! -e "$run/emails/support-demo.run" ] || fail "the maintenance request was left in emails/"

# Names on disk are UTF-8, whatever code page the names have in the files.
bad_names=$(find "$run" -print0 | python3 -c '
import sys
for p in sys.stdin.buffer.read().split(b"\0"):
    try: p.decode("utf-8")
    except UnicodeDecodeError: print(p)
' | head -n 5)
[ -z "$bad_names" ] || fail "names on disk that are not UTF-8: $bad_names"

# Status lines fit 120 columns, and a device whose outputs did not change
# is told again at most once a minute: twice in a run of two minutes.
long=$(grep '^status  | ' "$tmp/out" | awk 'length > 120' | head -n 3)
[ -z "$long" ] || fail "status lines over 120 characters: $long"
repeated=$(sed -n 's/^status  | \([^(]*([0-9,]*)\)[^:]*: [^;]*; outputs on: \([^;]*\).*/\1|\2/p' "$tmp/out" |
           awk -F'|' '$2 == seen[$1] { n[$1]++ } { seen[$1] = $2 } END { for (d in n) if (n[d] > 2) print d }')
[ -z "$repeated" ] || fail "unchanged status told more than once a minute: $repeated"

# Plain words only: no raw control bytes, no debug chatter.
if LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]' "$tmp/out"; then fail "raw control bytes in the output"; fi
if grep -qE '^results \| (tm1|aftres|one hour)$' "$tmp/out"; then fail "debug lines in the output"; fi

# Nothing of a demo left running in FOLDER, nor started again a moment later.
#   left_running FOLDER WHEN
left_running() {
  local p cmd cwd
  sleep 3
  for p in /proc/[0-9]*; do
    cmdline "$p" || continue
    cmd=$REPLY
    cwd=$(readlink "$p/cwd" 2>/dev/null) || cwd=""
    case "$cmd $cwd" in *"$1"*) fail "left running$2: ${p#/proc/} $cmd" ;; esac
  done
}
left_running "$run" ""

# Every line the demo prints fits 120 columns (characters, not bytes).
over120() {
  python3 -c 'import sys; print("\n".join([l for l in open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines() if len(l) > 120][:3]))' "$1"
}
long=$(over120 "$tmp/out")
[ -z "$long" ] || fail "lines over 120 characters: $long"

# --seconds running out while the demo waits for Kitchen's status after its
# upload: it waits up to 10 seconds more, says that the status never came,
# and ends as ever. The wait is marked as the narrator marks it once the
# upload's blocks are counted (demo-logs/upload-pending holding "status");
# 5 seconds after domora's start no device has reported yet, so no event
# request of the narrator's is on its way.
cp "$tmp/out" "$tmp/first.out"
late="$tmp/late"
# The output of the run before is gone before this one starts: the waits
# below read the file, and the background start may come after them.
: >"$tmp/out"
env -u DISPLAY -u WAYLAND_DISPLAY DOMORA_DEMO_BIN="$bin" DOMORA_DEMO_RUN="$late" \
  "$src/scripts/demo" --seconds 5 >"$tmp/out" 2>"$tmp/late.err" &
demo=$!
# Beside it, as a user does from a second terminal: sideset started by hand
# from the installation's bin/, and a shell whose folder is bin/ (reading
# its commands from a pipe this test holds). Two requests domora does not
# reach before this short run ends (it takes requests once its start-up
# steps are done): one in the form domora gives a request it has taken (a
# direct event, here to (55,9), where no simulated device answers), one as
# a user writes it. The state domora leaves, a taken request the bus has not
# confirmed, is not reached through the demo's own request: the simulated
# bus confirms it within moments.
by_hand="" shell="" stuck=""
if await 300 "demo    | starting domora"; then
  # A simulator that does not end on TERM (stopped, here) is not waited
  # for without end: the stop kills it at its deadline. Looked for first:
  # the run ends five seconds after domora's start.
  for p in /proc/[0-9]*; do
    cmdline "$p" || continue
    case "$REPLY" in
      *"/ethsim --device 0.10 --base $late "*) stuck=${p#/proc/}; break ;;
    esac
  done
  [ -n "$stuck" ] && kill -STOP "$stuck" || fail "late status: ethsim not found"
  printf status >"$late/demo-logs/upload-pending"
  ( cd "$late/bin" && DOMORA_RUNTIME_DIR="$late/.runtime" QT_QPA_PLATFORM=offscreen exec ./sideset ) \
    >"$tmp/by-hand.out" 2>&1 </dev/null &
  by_hand=$!
  mkfifo "$tmp/shell-in"
  ( cd "$late/bin" && exec bash <"$tmp/shell-in" ) &
  shell=$!
  exec 7>"$tmp/shell-in"
  printf 'Garage; Gate open\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nDirect Event Dont change this file\r\n55\r\n9\r\n1\r\n2\r\n3\r\n4\r\n5\r\n' \
    >"$late/emails/gate.tmp"
  mv "$late/emails/gate.tmp" "$late/emails/gate.run"
  printf 'Kitchen; Kitchen lights on\r\n' >"$late/emails/lights.tmp"
  mv "$late/emails/lights.tmp" "$late/emails/lights.run"
else
  fail "late status: domora was not started"
fi
wait "$demo"
rc=$?
demo=""
[ $rc = 0 ] || fail "late status: scripts/demo exited with $rc"
has "demo    | Kitchen's next status did not come after the upload in time; the demo stops without it" ||
  fail "late status: the demo did not say that Kitchen's status never came"
tail -n 2 "$tmp/out" | grep -F "demo    | domora ended (exit code 0); the simulators are stopped and nothing the demo" >/dev/null ||
  fail "late status: the demo did not end with its closing line"
[ ! -e "$late/demo-logs/upload-pending" ] || fail "late status: the mark of the wait was left"
[ -n "${stuck:-}" ] && kill -0 "$stuck" 2>/dev/null && fail "late status: the stopped ethsim was left running"
cp "$tmp/out" "$tmp/late.out"
# The stop names the program started by hand and leaves it running; the
# shell is no program of the installation and is not named.
if [ -n "$by_hand" ]; then
  kill -0 "$by_hand" 2>/dev/null || fail "late status: the demo ended a program it had not started"
  has "demo    | left running, not started by this demo: sideset($by_hand)" ||
    fail "late status: the demo did not name the program started by hand: $(grep -F 'left running' "$tmp/out")"
  has "($shell)" && fail "late status: the demo named the shell in bin/: $(grep -F "($shell)" "$tmp/out")"
  # The requests stay in emails/, and the stop says so.
  [ -e "$late/emails/gate.run" ] && [ -e "$late/emails/lights.run" ] ||
    fail "late status: a request left emails/: $(ls "$late/emails")"
  said "demo    | the request \"Garage; Gate open\" stays in emails/gate.run as a direct event the bus has not confirmed: domora sends it when it next starts in $late" ||
    fail "late status: the stop did not say that the taken request stays in emails/"
  said "demo    | the request \"Kitchen; Kitchen lights on\" stays in emails/lights.run, not taken yet: domora takes it when it next starts in $late" ||
    fail "late status: the stop did not say that the request not taken yet stays in emails/"
fi

# A second demo in the folder while sideset runs from it: it names sideset,
# ends with a code other than 0 and lays nothing out, and sideset runs on.
if [ -n "$by_hand" ]; then
  refused_demo "$late" busy "busy folder"
  said "programs run from $late that no demo started: sideset($by_hand). The demo lays out no new installation" "$tmp/busy.err" ||
    fail "busy folder: the second demo did not name sideset: $(cat "$tmp/busy.out" "$tmp/busy.err")"
  grep -qF "($shell)" "$tmp/busy.err" && fail "busy folder: the second demo named the shell in bin/"
  [ -e "$late/emails/gate.run" ] || fail "busy folder: the second demo removed a request"
  kill -0 "$by_hand" 2>/dev/null || fail "busy folder: the second demo ended sideset"
  kill "$by_hand" 2>/dev/null
  wait "$by_hand" 2>/dev/null

  # What an earlier demo left running there carries a demo's mark: the next
  # demo ends it, says so, and lays the folder out anew; the shell is told
  # that its folder was laid out under it.
  ( cd "$late/bin" && DOMORA_DEMO_MARK=1.2 DOMORA_RUNTIME_DIR="$late/.runtime" QT_QPA_PLATFORM=offscreen \
      exec ./sideset ) >"$tmp/leftover-sideset.out" 2>&1 </dev/null &
  leftover=$!
  # Until the subshell has become sideset it carries no mark.
  for ((i = 0; i < 1200; i++)); do [ "$(readlink "/proc/$leftover/exe")" != "$(readlink -f /bin/bash)" ] && break; sleep 0.05; done
  : >"$tmp/out"
  env -u DISPLAY -u WAYLAND_DISPLAY DOMORA_DEMO_BIN="$bin" DOMORA_DEMO_RUN="$late" \
    "$src/scripts/demo" --seconds 5 >"$tmp/out" 2>"$tmp/leftover.err" &
  demo=$!
  await 120 "demo    | laying out the demo installation in $late/" || fail "leftover: the demo did not lay out its folder"
  kill -TERM "$demo" 2>/dev/null
  wait "$demo"
  demo=""
  kill -0 "$leftover" 2>/dev/null && fail "leftover: the demo did not end what an earlier demo left running"
  kill "$leftover" 2>/dev/null
  wait "$leftover" 2>/dev/null
  has "demo    | ended what an earlier demo had left running from $late: sideset($leftover)" ||
    fail "leftover: the demo did not name what it ended: $(cat "$tmp/out" "$tmp/leftover.err")"
  said "demo    | laying out $late anew under processes that work in it and are no programs of it: bash($shell)" || fail "leftover: the demo did not name the shell whose folder it laid out anew"
  [ ! -e "$late/demo-logs/second-demo-mark" ] || fail "leftover: the folder was not laid out anew"
  cp "$tmp/out" "$tmp/leftover.out"
  by_hand="" leftover=""
fi
exec 7>&-
[ -z "$shell" ] || wait "$shell" 2>/dev/null
left_running "$late" " after the late status"

# Once more as a user other than root (when this test may change its user),
# stopped with Ctrl-C as a terminal sends it, to the demo's process group:
# the bus is polled, only the upload is skipped, and the stop says what it
# stops, in order, and nothing else.
mine=() who="this user"
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
   "${nobody[@]}" sh -c '[ -r "$1/demo/sdset.cfg" ] && [ -x "$1/scripts/demo" ] && [ -x "$2/domora" ]' sh "$src" "$bin"; then
  mkdir "$tmp/user" && chown nobody "$tmp/user" && chmod 755 "$tmp"
  mine=("${nobody[@]}") who=nobody
else
  mkdir "$tmp/user"
fi
# A terminal's foreground job takes Ctrl-C; a job started with & here would
# ignore it, so the demo gets the default back.
setsid "${mine[@]}" env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/user" DOMORA_DEMO_BIN="$bin" \
  DOMORA_DEMO_RUN="$tmp/user/run" "$src/scripts/demo" >"$tmp/user.out" 2>"$tmp/user.err" &
demo=$!
# Ctrl-C the moment the last device's first status shows, just before the
# narrator would drop its event request.
devices=("Heating (1,1)" "External (2,1)" "Kitchen (55,3)" "Bathroom (55,4)" "Living Room (55,5)" "Bedroom (55,7)"
         "Garden Node (0,10)" "Linkora Hub (0,254)")
# Read by bash itself, as cmdline above: the narrator's request follows the
# last first status by two seconds.
all_reported() {
  local device text
  local -a lines
  mapfile -t lines <"$tmp/user.out" || return 1
  printf -v text '%s\n' "${lines[@]}"
  for device in "${devices[@]}"; do [[ $text == *"status  | $device first status: "* ]] || return 1; done
}
for ((i = 0; i < 240 * 20; i++)); do
  all_reported && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.05
done
kill -INT -- -"$demo" 2>/dev/null
cp "$tmp/user.out" "$tmp/user.at-ctrl-c"
for device in "${devices[@]}"; do
  grep -qF "status  | $device first status: " "$tmp/user.at-ctrl-c" || fail "as $who: no first status of $device"
done
if grep -qF "every device has reported" "$tmp/user.at-ctrl-c"; then
  fail "Ctrl-C came after the narrator's event request, not at the last first status"
fi
if [ ${#mine[@]} -gt 0 ]; then
  grep -qF "demo    | not root: a TFTP server cannot bind port 69" "$tmp/user.out" ||
    fail "not as root, the demo did not say that it skips the upload"
  grep -qF "is not there" "$tmp/user.out" && fail "not as root, domora said the serial port is not there"
fi
for ((i = 0; i < 60 * 5; i++)); do kill -0 "$demo" 2>/dev/null || break; sleep 0.2; done
wait "$demo"
rc=$?
demo=""
[ $rc = 0 ] || fail "the demo stopped with Ctrl-C exited with $rc"
stop=$(sed -n '/^demo    | stopping domora$/,$p' "$tmp/user.out")
[ -n "$stop" ] || fail "Ctrl-C: the demo did not say that it stops domora"
tail -n 2 "$tmp/user.out" | grep -F "demo    | domora ended (exit code 0); the simulators are stopped" >/dev/null ||
  fail "Ctrl-C: the demo did not end with its closing line"
stray=$(printf '%s\n' "$stop" | grep -E 'already running|hung up' | head -n 3)
[ -z "$stray" ] || fail "Ctrl-C: stray lines in the stop: $stray"
# Once the stop has begun the narrator takes no step and tells no status:
# the demo's lines after it are the stop's own.
narrated=$(printf '%s\n' "$stop" | sed 1d | grep -E '^(status  \||demo    \| [^ ])' |
           grep -vE '^demo    \| (also stopped|still running|removed the demo|left running|the request|domora ended)' | head -n 3)
[ -z "$narrated" ] || fail "Ctrl-C: the narrator went on after the stop began: $narrated"
ls "$tmp/user/run/emails" 2>/dev/null | grep -E '^(support-)?demo\.(run|tmp)$' >/dev/null &&
  fail "Ctrl-C: the narrator's request was left in emails/: $(ls "$tmp/user/run/emails")"
long=$(over120 "$tmp/user.out")
[ -z "$long" ] || fail "lines over 120 characters: $long"
left_running "$tmp/user/run" " after Ctrl-C"

if [ $failures -gt 0 ]; then
  echo "--- demo output"; cat "$tmp/first.out"; echo "--- demo errors"; cat "$tmp/err"
  echo "--- demo ended while waiting for a status"; cat "$tmp/late.out"; echo "--- its errors"; cat "$tmp/late.err"
  echo "--- demo beside a program started by hand"; cat "$tmp/busy.out" "$tmp/busy.err" 2>/dev/null
  echo "--- demo after an earlier demo's leftover"; cat "$tmp/leftover.out" "$tmp/leftover.err" 2>/dev/null
  echo "--- second demo (Ctrl-C)"; cat "$tmp/user.out"; echo "--- its errors"; cat "$tmp/user.err"
  exit 1
fi
echo "demo ok: $(grep -c '^status  |' "$tmp/first.out") status lines, $(grep -c '^results |' "$tmp/first.out") results lines"
