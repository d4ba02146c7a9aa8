#!/usr/bin/python3
# A TFTP server that takes every block of a write and never acknowledges the
# last one, as a controller that takes its image and moves to its new address
# before its answer leaves. The file is written whole into the given folder
# once its last block is in, then "received <name> <bytes>" is printed.
#
# With "silent" it answers no write request at all, as a controller that
# takes the request and never the first block: it prints "request <name>"
# for each request it receives.
#
# tftp_lastack.py <address> <port> <folder> [silent]; prints "listening" when bound.
import os
import socket
import struct
import sys

RRQ, WRQ, DATA, ACK, ERROR = 1, 2, 3, 4, 5


def serve(sock, folder):
    packet, peer = sock.recvfrom(65536)
    op = struct.unpack("!H", packet[:2])[0]
    if op != WRQ:
        sock.sendto(struct.pack("!HH", ERROR, 4) + b"writes only\0", peer)
        return
    name = packet[2:].split(b"\0")[0].decode("latin-1")
    name = os.path.basename(name)
    if SILENT:
        print("request %s" % name, flush=True)
        return
    # Each transfer answers from a port of its own, as the protocol asks.
    tid = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tid.bind((sock.getsockname()[0], 0))
    tid.sendto(struct.pack("!HH", ACK, 0), peer)
    data = bytearray()
    expected = 1
    tid.settimeout(30)
    try:
        while True:
            packet, at = tid.recvfrom(65536)
            if at != peer or len(packet) < 4:
                continue
            op, block = struct.unpack("!HH", packet[:4])
            if op != DATA:
                continue
            if block == expected:
                data += packet[4:]
                expected += 1
                if len(packet) - 4 < 512:
                    with open(os.path.join(folder, name + ".part"), "wb") as f:
                        f.write(data)
                    os.rename(os.path.join(folder, name + ".part"), os.path.join(folder, name))
                    print("received %s %d" % (name, len(data)), flush=True)
                    # The last block is never acknowledged.
                    return
            tid.sendto(struct.pack("!HH", ACK, block), peer)
    except socket.timeout:
        return
    finally:
        tid.close()


SILENT = False


def main():
    global SILENT
    address, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    SILENT = sys.argv[4:] == ["silent"]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    print("listening", flush=True)
    while True:
        serve(sock, folder)


if __name__ == "__main__":
    main()
