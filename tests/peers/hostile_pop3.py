#!/usr/bin/python3
"""A POP3 server for the tests that speaks just enough to send without end.

The mailbox is the files of <box> in name order; a message's unique id is
its file name, or the part of it after the first "@" when it has one (so two
messages may share an id, and an id may hold any byte a name can). A file
named "*.endless" is listed with its own size, but RETR sends it and then
lines without end; one named "*.huge" is listed as 100000000 bytes and RETR
sends that many. With "endless-list" the answer to LIST never ends, with
"endless-uidl" the answer to UIDL; with
"no-uidl" UIDL is answered "-ERR"; with "new-ids" every session gives
every message a new id (the id and the session's number); with "keep" QUIT
answers "+OK" but deletes nothing (a deletion never made final); with "slow"
every answer after the login comes 0.3 s late; with "refuse-after-quit" the
first login after a QUIT that made deletions final is refused; with
"quit-refused" QUIT is answered "-ERR" and deletes nothing; with
"drop-after-ids" the connection ends right after the answer to UIDL. Modes
join with ",".
Deletions become final at QUIT. Every command is appended to
<box>/../commands.log. Prints "ready" once it listens.
Usage: hostile_pop3.py <port> <box> <user> <password>
       [mailbox|endless-list|endless-uidl|no-uidl|new-ids|keep|slow|refuse-after-quit|quit-refused|
        drop-after-ids[,...]]
"""
import os
import socket
import sys
import threading
import time

port, box, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
modes = set((sys.argv[5] if len(sys.argv) > 5 else "mailbox").split(","))
log_path = os.path.join(os.path.dirname(os.path.abspath(box)), "commands.log")
lock = threading.Lock()
FILLER = b"x" * 998 + b"\r\n"
HUGE = 100000000
sessions = [0]
refuse_next = [False]


def note(text):
    with lock:
        with open(log_path, "a") as f:
            f.write(text + "\n")


def unique_id(name):
    return name.partition("@")[2] if "@" in name else name


def listed_size(name):
    if name.endswith(".huge"):
        return HUGE
    return os.path.getsize(os.path.join(box, name))


def serve(conn):
    f = conn.makefile("rb")
    with lock:
        sessions[0] += 1
        session = sessions[0]
    names = []
    deleted = set()
    authorised = False

    def send(data):
        if "slow" in modes and authorised:
            time.sleep(0.3)
        conn.sendall(data)

    def reply(text):
        send((text + "\r\n").encode())

    reply("+OK hostile test server")
    while True:
        line = f.readline()
        if not line:
            return
        cmd, _, arg = line.decode(errors="replace").strip().partition(" ")
        cmd = cmd.upper()
        note(line.decode(errors="replace").strip() if cmd != "PASS" else "PASS")
        if cmd == "CAPA":
            send(b"+OK\r\nUSER\r\n" + (b"" if "no-uidl" in modes else b"UIDL\r\n") + b".\r\n")
        elif cmd == "USER":
            reply("+OK")
        elif cmd == "PASS":
            with lock:
                refused, refuse_next[0] = refuse_next[0], False
            if refused:
                reply("-ERR not now")
            elif arg == password:
                authorised = True
                with lock:
                    names = sorted(os.listdir(box))
                reply("+OK logged in")
            else:
                reply("-ERR no")
        elif not authorised:
            reply("-ERR log in first")
        elif cmd == "UIDL" and "no-uidl" in modes:
            reply("-ERR no unique ids here")
        elif cmd in ("LIST", "UIDL") and not arg:
            send(b"+OK\r\n")
            if cmd == "LIST" and "endless-list" in modes:
                n = 0
                while True:
                    n += 1
                    send(("%d 100\r\n" % n).encode() * 100)
            if cmd == "UIDL" and "endless-uidl" in modes:
                n = 0
                while True:
                    n += 1
                    send(("%d id%d\r\n" % (n, n)).encode() * 100)
            for i, name in enumerate(names, 1):
                if i not in deleted:
                    if cmd == "LIST":
                        value = str(listed_size(name)).encode()
                    elif "new-ids" in modes:
                        value = os.fsencode("%s.s%d" % (unique_id(name), session))
                    else:
                        value = os.fsencode(unique_id(name))
                    send(b"%d %s\r\n" % (i, value))
            send(b".\r\n")
            if cmd == "UIDL" and "drop-after-ids" in modes:
                return
        elif cmd == "RETR":
            i = int(arg)
            name = names[i - 1]
            send(b"+OK\r\n")
            if name.endswith(".huge"):
                for _ in range(HUGE // len(FILLER)):
                    send(FILLER)
            else:
                with open(os.path.join(box, name), "rb") as m:
                    body = m.read()
                if not body.endswith(b"\r\n"):
                    body += b"\r\n"
                # Lines that start with "." go with one more.
                send(b"".join(b"." + l if l.startswith(b".") else l for l in body.splitlines(True)))
                if name.endswith(".endless"):
                    while True:
                        send(FILLER * 64)
            send(b".\r\n")
        elif cmd == "DELE":
            deleted.add(int(arg))
            reply("+OK deleted")
        elif cmd == "NOOP":
            reply("+OK")
        elif cmd == "STAT":
            reply("+OK %d 0" % len(names))
        elif cmd == "QUIT" and "quit-refused" in modes:
            reply("-ERR not now")
            return
        elif cmd == "QUIT":
            with lock:
                for i in deleted if "keep" not in modes else ():
                    try:
                        os.remove(os.path.join(box, names[i - 1]))
                    except OSError:
                        pass
                if deleted and "keep" not in modes and "refuse-after-quit" in modes:
                    refuse_next[0] = True
            reply("+OK bye")
            return
        else:
            reply("-ERR not here")


def guarded(conn):
    try:
        serve(conn)
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        conn.close()


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(5)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=guarded, args=(c,), daemon=True).start()
