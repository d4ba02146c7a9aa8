#!/usr/bin/python3
# The demo's narrator: follows the programs' output files and listens to the
# status broadcasts (127.255.255.255, text status on UDP 6788, binary status
# on 6789) as a panel does, and prints one plain line per event:
#   results | ...   a line of domora's results window
#   ethsim  | ...   the simulated Ethernet controller
#   hubsim  | ...   the simulated hub
#   status  | ...   a device's status, when it first arrives, whenever an
#                   output changes, and otherwise at most once a minute
#   demo    | ...   what the demo itself does and explains
# It also drops one event request into emails/ once every simulated device
# has reported, so the run shows an event going through domora to the bus,
# and once that event is executed, the maintenance request that makes domora
# upload Kitchen's configuration; bussim's log (buslog=FILE, not printed)
# tells how many blocks the bus acknowledged.
# Once the demo's stop begins (SIGUSR1) it takes no further step: it writes
# no request and says nothing of its own, only follows the programs' output,
# and leaves demo-logs/narrator-quiet to say so.
#   demo_watch.py BASE NAME=FILE... [buslog=FILE]
import os
import signal
import socket
import sys
import textwrap
import time

base = sys.argv[1]
pending = os.path.join(base, "demo-logs", "event-pending")
upload_pending = os.path.join(base, "demo-logs", "upload-pending")
quiet_mark = os.path.join(base, "demo-logs", "narrator-quiet")
stopping = False


def on_stop(signum, frame):
    global stopping
    stopping = True


signal.signal(signal.SIGUSR1, on_stop)
followed = [a.split("=", 1) for a in sys.argv[2:]]
buslog = dict(followed).get("buslog")
followed = [f for f in followed if f[0] != "buslog"]
PROGRAM_NAMES = {}


def say(prefix, text):
    # Every line fits 120 columns: a longer one goes on in indented lines of
    # its own. One write for them all: the demo script writes to the same
    # output, and lines written in parts could be cut by one of its own.
    head = f"{prefix:<8}| "
    width = 120 - len(head)
    pieces = [text]
    if len(text) > width:
        pieces = textwrap.wrap(text, width, subsequent_indent="  ", break_on_hyphens=False) or [text[:width]]
    os.write(1, "".join(f"{head}{p}\n" for p in pieces).encode())


def lines_of(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("cp1250", "replace").replace("\r\n", "\n").split("\n")
    except OSError:
        return []


def line(lines, n):
    return lines[n - 1] if 0 < n <= len(lines) else ""


def panel(name):
    """The panel layout zonedeck uses for the device: output captions and
    value labels; the demo ships one per device in panels/."""
    return lines_of(os.path.join(base, "panels", name + ".txt"))


# --- the devices the installation knows -------------------------------------
bus = {}      # (h, l) -> name
eth = {}      # (h, l) -> name
aliases = os.path.join(base, "devices aliases")
for fn in sorted(os.listdir(aliases), key=str.lower):
    if fn.lower().endswith(".dev"):
        d = lines_of(os.path.join(aliases, fn))
        if "TEMPLATE_" in line(d, 1):
            continue
        try:
            bus[(int(line(d, 3)), int(line(d, 4)))] = line(d, 1)
        except ValueError:
            pass
for fn in sorted(os.listdir(os.path.join(base, "devs")), key=str.lower):
    d = lines_of(os.path.join(base, "devs", fn))
    code = line(d, 1)
    if len(code) == 6 and code.isdigit():
        eth[(int(code[:3]), int(code[3:]))] = line(d, 2)


def labelled(name, temps, adcs, lights, ethernet=False):
    """Value labels 1 to 16 as the panel shows them: '[C]' a temperature,
    '[%]' a percentage, '[-%]' a light level."""
    p = panel(name)
    start = 129 if ethernet else 62
    shown = []
    for n in range(1, 17):
        t = line(p, start + n - 1)
        value = None
        for tag, arr, unit in (("[C]", temps, "C"), ("[%]", adcs, "%"), ("[-%]", lights, "%")):
            if tag in t and n - 1 < len(arr):
                value = f"{t.replace(tag, '').strip()} {arr[n - 1]:.1f} {unit}"
                break
        if value:
            shown.append(value)
    return shown


def outputs_on(name, states):
    """The outputs on, each as its number and the panel's caption."""
    p = panel(name)
    return [f"{i + 1} {line(p, i + 1)}".strip() for i, s in enumerate(states) if s]


def listed(outputs):
    return ", ".join(outputs) if outputs else "none"


last = {}
printed_at = {}
# Kitchen's configuration upload: when it was asked for, bussim's log from
# there on, the blocks it acknowledged, refused or left unanswered.
upload = {}


# A status line stays within 120 characters with its "status  | " prefix.
STATUS_WIDTH = 120 - len("status  | ")


def status_text(head, what, outputs, extra, values):
    """The device's status in one line: the outputs by number and caption,
    by number alone if that is too long, then as many values as fit."""
    def text(outs):
        return f"{head}: {what}; outputs on: {outs}" + (f"; {extra}" if extra else "")

    t = text(listed(outputs))
    if len(t) > STATUS_WIDTH:
        numbers = [o.split(" ", 1)[0] for o in outputs]
        t = text(listed(numbers))
        while len(t) > STATUS_WIDTH and len(numbers) > 1:
            numbers.pop()
            t = text(", ".join(numbers) + f" and {len(outputs) - len(numbers)} more")
    if len(t) > STATUS_WIDTH:
        return t[: STATUS_WIDTH - 3] + "..."
    sep = "; "
    for v in values:
        if len(t) + len(sep) + len(v) > STATUS_WIDTH:
            break
        t += sep + v
        sep = ", "
    return t


def report(key, name, what, outputs, values, extra=""):
    """A device's status when it first arrives, then whenever its outputs
    change, and otherwise at most once a minute: the lines that tell the
    story must not drown in values that drift every few seconds."""
    state = (what, tuple(outputs), extra, tuple(values))
    if last.get(key) == state:
        return
    first = key not in last
    changed = not first and last[key][1] != state[1]
    now = time.monotonic()
    if not first and not changed and now - printed_at.get(key, 0) < 60:
        return
    last[key] = state
    printed_at[key] = now
    head = f"{name} ({key[0]},{key[1]})" + (" first status" if first else "")
    say("status", status_text(head, what, outputs, extra, values))


def text_status(data):
    t = data.decode("cp1250", "replace").split("\r\n")
    if len(t) < 8:
        return
    try:
        key = (int(t[1].strip()), int(t[2].strip()))
    except ValueError:
        return
    name = t[0].strip()
    if bus.get(key) != name:
        return
    outs = [c == "1" for c in t[5].strip()]
    fields = []
    for f in t[7].strip().split("\t"):
        try:
            fields.append(float(f.strip().replace(",", ".")))
        except ValueError:
            fields.append(0.0)
    # As domora writes it: the heating controller at (1,1) its 16 temperatures,
    # every other device 8 temperatures, 8 percent values, 8 light levels.
    if key == (1, 1):
        temps, adcs, lights = fields[:16], [], []
    else:
        temps, adcs, lights = fields[:8], fields[8:16], fields[16:24]
    what = f"program {t[3].strip()} {t[4].strip()}".rstrip()
    if upload.get("done_at") and not upload.get("polled") and name == "Kitchen":
        upload["polled"] = True
        say("demo", f"polling went on: a new Kitchen status arrived after the upload ({what}; "
                    f"outputs on: {listed(outputs_on(name, outs[:24]))})")
        try:
            os.remove(upload_pending)
        except FileNotFoundError:
            pass
    report(key, name, what, outputs_on(name, outs[:24]), labelled(name, temps, adcs, lights))


def binary_status(data):
    # Only the frame of an Ethernet controller or the hub (byte 3 "s"); bus
    # frames that domora relays come as text status too.
    if len(data) < 177 or data[3] != ord("s"):
        return
    key = (data[1], data[2])
    if key not in eth:
        return
    if sum(data[:-2]) & 0xFFFF != data[-2] * 256 + data[-1]:
        return
    name = eth[key]
    raw = [data[72 + 2 * i] * 256 + data[73 + 2 * i] for i in range(16)]
    adcs = [r * 100 / 1023 for r in raw]
    temps = [round(r * 3300 / 1023 / 10 - 273.15, 1) for r in raw]
    lights = [100 - a for a in adcs]
    outs = [bool(data[104 + k // 8] >> (k % 8) & 1) for k in range(24)]
    progs = lines_of(os.path.join(base, f"{key[0]:03d}{key[1]:03d}", "SecuPrograms.txt"))
    prog = data[172]
    what = f"program {prog} {line(progs, prog + 1)}".rstrip()
    clock = f"clock {data[61]:02d}.{data[60]:02d}.{data[59]:02d} {data[58]:02d}:{data[57]:02d}"
    report(key, name, what, outputs_on(name, outs), labelled(name, temps, adcs, lights, ethernet=True), clock)


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # zonedeck listens on the same ports on this host.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("", port))
    s.setblocking(False)
    return s


text_sock, binary_sock = listen(6788), listen(6789)
offsets = {path: 0 for _, path in followed}
explained = False
dropped_at = None
started = time.monotonic()


def follow():
    global explained
    for prefix, path in followed:
        try:
            with open(path, "rb") as f:
                f.seek(offsets[path])
                chunk = f.read()
        except OSError:
            continue
        end = chunk.rfind(b"\n")
        if end < 0:
            continue
        offsets[path] += end + 1
        for raw in chunk[: end + 1].split(b"\n")[:-1]:
            text = raw.rstrip(b"\r").decode("cp1250", "replace")
            if "XDG_RUNTIME_DIR not set" in text:
                continue  # Qt's note on a machine without a login session
            say(prefix, text)
            if stopping:
                continue
            if prefix == "results" and text.endswith("Event executed"):
                try:
                    os.remove(pending)
                except FileNotFoundError:
                    pass
                upload.setdefault("ask_at", time.monotonic() + 3)
            if prefix == "results" and text.startswith("SECU:") and not explained:
                explained = True
                say("demo", "the SECU line is no fault: the simulated external controller (2,1) reports a "
                            "fixed set of its inputs in alarm, Front Door first, and domora names them")


def kitchen():
    for key, name in bus.items():
        if name == "Kitchen":
            return key
    return None


def ask_for_upload():
    """The maintenance request domora's event queue takes from emails/: a
    file named support*, "PC; <device>; <command>"; ZnSaveCfg is the
    configuration form's "Save Settings and Update"."""
    request = "PC; Kitchen; ZnSaveCfg"
    folder = os.path.join(base, "emails")
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, "support-demo.tmp")
    with open(tmp, "wb") as f:
        f.write((request + "\r\n").encode("cp1250"))
    try:
        upload["offset"] = os.path.getsize(buslog) if buslog else 0
    except OSError:
        upload["offset"] = 0
    upload.update(acked=0, failed=0, last_block=None)
    with open(upload_pending, "wb") as f:
        f.write(b"upload")
    os.rename(tmp, os.path.join(folder, "support-demo.run"))
    say("demo", f'the event was executed; a maintenance request goes into emails/support-demo.run: "{request}":')
    say("demo", '  domora\'s configuration form selects Kitchen and runs "Save Settings and Update", which')
    say("demo", "  uploads Kitchen's configuration over the bus in blocks")


def follow_upload():
    """Counts Kitchen's configuration blocks in bussim's log; four quiet
    seconds after the last one the upload is over."""
    if "offset" not in upload or upload.get("done_at") or not buslog:
        return
    try:
        with open(buslog, "rb") as f:
            f.seek(upload["offset"])
            chunk = f.read()
    except OSError:
        return
    end = chunk.rfind(b"\n")
    if end >= 0:
        upload["offset"] += end + 1
        k = kitchen()
        for raw in chunk[: end + 1].decode("latin-1").split("\n"):
            at = raw.find(f"block {k[0]},{k[1]} ")
            if at < 0:
                continue
            if raw.rstrip().endswith((" refused", " unanswered")):
                upload["failed"] += 1
            else:
                upload["acked"] += 1
            upload["last_block"] = time.monotonic()
    if upload["last_block"] and time.monotonic() - upload["last_block"] > 4:
        upload["done_at"] = time.monotonic()
        # What the demo still waits for, should its time run out now.
        if os.path.exists(upload_pending):
            with open(upload_pending, "wb") as f:
                f.write(b"status")
        failed = f", {upload['failed']} refused or unanswered" if upload["failed"] else ""
        say("demo", f"bussim acknowledged {upload['acked']} blocks of Kitchen's configuration{failed} "
                    "(counted in its own log); waiting for Kitchen's next status")


try:
    while True:
        if stopping and not os.path.exists(quiet_mark):
            open(quiet_mark, "wb").close()
        follow()
        if stopping:
            time.sleep(0.1)
            continue
        if upload.get("ask_at") and "offset" not in upload and time.monotonic() >= upload["ask_at"]:
            ask_for_upload()
        follow_upload()
        for sock, handle in ((text_sock, text_status), (binary_sock, binary_status)):
            while True:
                try:
                    data = sock.recv(65536)
                except BlockingIOError:
                    break
                handle(data)
        everyone = set(bus) | set(eth)
        if dropped_at is None and everyone <= set(last):
            dropped_at = time.monotonic()
        if dropped_at is not None and dropped_at > 0 and time.monotonic() - dropped_at > 2:
            dropped_at = -1
            request = "Kitchen; Kitchen lights off"
            folder = os.path.join(base, "emails")
            os.makedirs(folder, exist_ok=True)
            tmp = os.path.join(folder, "demo.tmp")
            with open(tmp, "wb") as f:
                f.write((request + "\r\n").encode("cp1250"))
            # Until the bus confirms it, the demo does not stop at its time.
            open(pending, "wb").close()
            os.rename(tmp, os.path.join(folder, "demo.run"))
            say("demo", f'every device has reported; an event request goes into emails/demo.run: "{request}"')
        time.sleep(0.1)
except KeyboardInterrupt:
    pass
