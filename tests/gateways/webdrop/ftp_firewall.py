#!/usr/bin/python3
"""An FTP firewall stand-in for the tests.

A client names the server it wants with "USER user@host[:port]" or with
"SITE host[:port]" followed by "USER user"; given a firewall user and
password, the firewall wants its own "USER"/"PASS" first. It then connects to
that server (loopback only) and relays the control connection both ways: the
server's greeting is the answer to SITE, and is swallowed after USER
user@host, whose own answer is the server's to "USER user". Data connections
go straight between client and server.

Every command line a client sends is appended to <log> as "<n> <line>",
n counting the connections from 1, the argument of PASS written as "*****";
each connection taken is appended to <log>.accepted as "<n>".
With --answer=<COMMAND>=<answer> the firewall gives that answer to the
command (GREETING: in place of its greeting) and goes on waiting.
Usage: ftp_firewall.py [--answer=CMD=TEXT] <port> <log> [<firewall user> <firewall password>]
"""
import socket
import sys
import threading

answers = dict(a[len("--answer="):].split("=", 1) for a in sys.argv[1:] if a.startswith("--answer="))
args = [a for a in sys.argv[1:] if not a.startswith("--answer=")]
port, log = int(args[0]), args[1]
fw_user = args[2] if len(args) > 3 else None
fw_password = args[3] if len(args) > 3 else None
log_lock = threading.Lock()
count = [0]


def note(n, line):
    if line.upper().startswith("PASS"):
        line = "PASS *****"
    with log_lock:
        with open(log, "a") as f:
            f.write("%d %s\n" % (n, line))


def read_answer(f):
    """The lines of one whole answer."""
    lines = [f.readline()]
    if not lines[0]:
        raise EOFError
    code = lines[0][:3]
    if lines[0][3:4] == b"-":
        while not (lines[-1][:3] == code and lines[-1][3:4] in (b" ", b"\r", b"\n")):
            line = f.readline()
            if not line:
                raise EOFError
            lines.append(line)
    return lines


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def server_for(name):
    host, _, p = name.partition(":")
    if not host.startswith("127."):
        return None
    s = socket.create_connection((host, int(p) if p else 21), timeout=10)
    s.settimeout(None)
    return s


def serve(conn, n):
    f = conn.makefile("rb")

    def reply(text):
        conn.sendall((text + "\r\n").encode())

    reply(answers.get("GREETING", "220 firewall stand-in ready"))
    logged_in = fw_user is None
    pending_user = None
    while True:
        raw = f.readline()
        if not raw:
            return
        line = raw.decode("latin-1").rstrip("\r\n")
        note(n, line)
        cmd, _, arg = line.partition(" ")
        cmd = cmd.upper()
        if cmd == "QUIT":
            reply("221 bye")
            return
        if cmd in answers:
            reply(answers[cmd])
            continue
        if not logged_in:
            if cmd == "USER" and arg == fw_user:
                pending_user = arg
                reply("331 firewall password please")
            elif cmd == "PASS" and pending_user and arg == fw_password:
                logged_in = True
                reply("230 firewall login ok")
            else:
                reply("530 log in to the firewall first")
            continue
        target = None
        if cmd == "SITE":
            target = server_for(arg)
            if target is None:
                reply("530 loopback servers only")
                continue
            # The server's greeting answers SITE.
        elif cmd == "USER" and "@" in arg:
            user, _, name = arg.rpartition("@")
            target = server_for(name)
            if target is None:
                reply("530 loopback servers only")
                continue
            read_answer(target.makefile("rb"))
            target.sendall(("USER %s\r\n" % user).encode("latin-1"))
        else:
            reply("530 name the server with USER user@host or SITE host")
            continue
        back = threading.Thread(target=pump, args=(target, conn), daemon=True)
        back.start()
        try:
            while True:
                raw = f.readline()
                if not raw:
                    break
                note(n, raw.decode("latin-1").rstrip("\r\n"))
                target.sendall(raw)
        except OSError:
            pass
        try:
            target.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        back.join()
        return


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        count[0] += 1
        with log_lock:
            with open(log + ".accepted", "a") as f:
                f.write("%d\n" % count[0])

        def run(c=conn, k=count[0]):
            try:
                serve(c, k)
            except (OSError, EOFError):
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


main()
