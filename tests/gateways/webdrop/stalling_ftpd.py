#!/usr/bin/python3
"""A small FTP server for the tests that stalls mid-transfer.

It logs in anyone with the given user and password, serves one event file
"stall.run" in every folder and, on RETR, sends a few bytes and then holds
the data connection open without sending more. Passive mode only.
With a fifth argument "hostile" it does not stall but lists names that
try to leave their folder, beside one plain name, and serves each in full.
With "nodelete" it serves "keep.run" in full but refuses to delete it.
With "flood" it lists "endless.run", whose RETR never ends, a name of 300
characters, and "good.run" served in full and gone once deleted; with
"endless-list" its LIST never ends. With "files" it serves the files and
folders below <root> as they are and deletes a file when DELE arrives,
before it answers; while <root>/../hold-<COMMAND> exists (hold-DELE,
hold-RETR) the answer to that command for a file it names waits (the name
is then added to <root>/../held-<COMMAND>), and a DELE of a name listed in
<root>/../refuse-dele is refused; while <root>/../need-account exists, PASS
is answered 332 (an account needed); while <root>/../drop-LIST names a
folder, a LIST there closes the connection unanswered. "flood",
"endless-list", "files" and "hostile" append every command to <root>/../ftp-commands.log;
"files" also appends it, after its connection's number, to <root>/../ftp-sessions.log.
Usage: stalling_ftpd.py <port> <root> <user> <password> [stall|hostile|nodelete|flood|endless-list|files]
"""
import os
import socket
import stat
import sys
import threading
import time

port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
mode = sys.argv[5] if len(sys.argv) > 5 else "stall"
nodelete = mode == "nodelete"
hostile = mode == "hostile" or nodelete
HOSTILE_NAMES = ["../escape.run", "..\\escape2.run", "sub/inner.run", ".hidden.run", "nul\0byte.run",
                 "del\x7fbyte.run", "tab\tbyte.run", "esc\x1bbyte.run", "good.run"]
flooding = mode in ("flood", "endless-list")
files = mode == "files"
logging = flooding or files or hostile
LONG_NAME = "n" * 296 + ".run"
FLOOD_NAMES = ["endless.run", LONG_NAME, "good.run"]
gone = set()
log_lock = threading.Lock()
sessions = [0]


def note(line, session):
    with log_lock:
        with open(root.rstrip("/") + "/../ftp-commands.log", "a", errors="surrogateescape") as f:
            f.write(line + "\n")
        if files:
            with open(root.rstrip("/") + "/../ftp-sessions.log", "a", errors="surrogateescape") as f:
                f.write("%d %s\n" % (session, line))


def resolve(cwd, arg):
    path = arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg
    return "/" + "/".join(p for p in path.split("/") if p and p != "..")


def on_disk(path):
    return os.path.join(root, path.lstrip("/"))


def hold(cmd, path):
    # The command has had its effect; its answer waits, and says so in
    # <root>/../held-<COMMAND>: a test acts on what the server has done.
    held = os.path.join(root, "..", "hold-" + cmd)
    name = os.path.basename(path)
    said = False
    while name in (open(held).read().split() if os.path.exists(held) else []):
        if not said:
            with log_lock:
                with open(os.path.join(root, "..", "held-" + cmd), "a", errors="surrogateescape") as f:
                    f.write(name + "\n")
            said = True
        time.sleep(0.02)


def dropped(cwd):
    listed = os.path.join(root, "..", "drop-LIST")
    return os.path.exists(listed) and os.path.basename(cwd.rstrip("/")) in open(listed).read().split()


def listing_line(folder, name):
    st = os.stat(os.path.join(folder, name))
    kind = "d" if stat.S_ISDIR(st.st_mode) else "-"
    when = time.strftime("%b %d %H:%M", time.localtime(st.st_mtime))
    return "%srw-r--r--   1 owner    group    %8d %s %s\r\n" % (kind, st.st_size, when, name)


def serve_file_command(conn, cmd, arg, cwd, data_listener):
    def reply(text):
        conn.sendall((text + "\r\n").encode("utf-8", "surrogateescape"))

    if cmd == "CWD":
        reply("250 ok" if os.path.isdir(on_disk(resolve(cwd, arg))) else "550 no such folder")
    elif cmd == "LIST":
        d, _ = data_listener.accept()
        reply("150 here it comes")
        folder = on_disk(cwd)
        for name in sorted(os.listdir(folder)):
            d.sendall(listing_line(folder, name).encode("utf-8", "surrogateescape"))
        d.close()
        reply("226 done")
    elif cmd == "SIZE":
        path = on_disk(resolve(cwd, arg))
        reply("213 %d" % os.path.getsize(path) if os.path.isfile(path) else "550 no such file")
    elif cmd == "RETR":
        path = on_disk(resolve(cwd, arg))
        if not os.path.isfile(path):
            reply("550 no such file")
            return
        d, _ = data_listener.accept()
        reply("150 opening data connection")
        with open(path, "rb") as f:
            d.sendall(f.read())
        d.close()
        hold("RETR", path)
        reply("226 done")
    elif cmd == "DELE":
        path = on_disk(resolve(cwd, arg))
        refused = os.path.join(root, "..", "refuse-dele")
        names = open(refused).read().split() if os.path.exists(refused) else []
        if os.path.basename(path) in names:
            reply("550 Permission denied")
            return
        if not os.path.isfile(path):
            reply("550 no such file")
            return
        os.remove(path)
        hold("DELE", path)
        reply("250 ok")


def serve(conn):
    f = conn.makefile("rb")
    data_listener = None
    cwd = "/"
    with log_lock:
        sessions[0] += 1
        session = sessions[0]

    def reply(text):
        conn.sendall((text + "\r\n").encode())

    reply("220 stalling test server")
    while True:
        line = f.readline()
        if not line:
            return
        # Names are the bytes sent, UTF-8 or not.
        cmd, _, arg = line.decode(errors="surrogateescape").strip().partition(" ")
        cmd = cmd.upper()
        if logging and cmd != "PASS":
            note(cmd + " " + arg, session)
        if files and cmd == "LIST" and dropped(cwd):
            conn.close()
            return
        if files and cmd in ("LIST", "RETR", "DELE", "SIZE", "CWD"):
            serve_file_command(conn, cmd, arg, cwd, data_listener)
            if cmd == "CWD":
                cwd = resolve(cwd, arg)
            continue
        if flooding and cmd == "LIST":
            d, _ = data_listener.accept()
            reply("150 here it comes")
            try:
                if mode == "endless-list":
                    while True:
                        d.sendall(b"-rw-r--r--   1 owner    group          64 Apr 13 19:48 x.run\r\n" * 100)
                for n in FLOOD_NAMES:
                    if n not in gone:
                        d.sendall(("-rw-r--r--   1 owner    group          64 Apr 13 19:48 %s\r\n" % n).encode())
            except OSError:
                pass
            d.close()
            reply("226 done")
            continue
        if flooding and cmd == "RETR":
            d, _ = data_listener.accept()
            reply("150 opening data connection")
            try:
                d.sendall(b"Dev; Event\r\n")
                while arg.endswith("endless.run"):
                    d.sendall(b"Dev; Event\r\n" * 4096)
            except OSError:
                pass
            d.close()
            reply("226 done")
            continue
        if flooding and cmd == "SIZE":
            reply("502 no SIZE here")
            continue
        if flooding and cmd == "DELE":
            gone.add(arg.rsplit("/", 1)[-1])
            reply("250 ok")
            continue
        if cmd == "USER":
            reply("331 password please")
        elif cmd == "PASS" and files and os.path.exists(os.path.join(root, "..", "need-account")):
            reply("332 need account for login")
        elif cmd == "PASS":
            reply("230 logged in" if arg == password else "530 no")
        elif cmd in ("TYPE", "NOOP", "MODE", "STRU"):
            reply("200 ok")
        elif cmd == "SYST":
            reply("215 UNIX Type: L8")
        elif cmd == "PWD":
            reply('257 "%s"' % cwd)
        elif cmd == "CWD":
            cwd = arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg
            reply("250 ok")
        elif cmd == "PASV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            p = data_listener.getsockname()[1]
            reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p // 256, p % 256))
        elif cmd == "LIST":
            d, _ = data_listener.accept()
            reply("150 here it comes")
            names = ["keep.run"] if nodelete else HOSTILE_NAMES if hostile else ["stall.run"]
            for n in names:
                d.sendall(("-rw-r--r--   1 owner    group          64 Apr 13 19:48 %s\r\n" % n).encode())
            d.close()
            reply("226 done")
        elif cmd in ("RETR", "STOR"):
            d, _ = data_listener.accept()
            reply("150 opening data connection")
            if hostile:
                if cmd == "RETR":
                    d.sendall(b"Dev; Event\r\n")
                else:
                    while d.recv(65536):
                        pass
                d.close()
                reply("226 done")
                continue
            if cmd == "RETR":
                d.sendall(b"Dev")
            # Hold the transfer open: neither more data nor an end.
            while True:
                time.sleep(3600)
        elif cmd == "SIZE":
            reply("213 12" if hostile else "213 64")
        elif cmd == "DELE" and nodelete:
            reply("550 Permission denied")
        elif cmd in ("DELE", "MKD", "RMD"):
            reply("250 ok")
        elif cmd == "QUIT":
            reply("221 bye")
            return
        else:
            reply("502 not implemented")


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(5)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
