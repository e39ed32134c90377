#!/usr/bin/env python3
"""Captures discovery requests and reads them with Python's json module.

Usage: capture_requests.py [PORT...]   (default: three ports the system picks)

Binds one UDP socket on 127.0.0.1 per port and prints "ports P1 P2 ..." once listening.
When standard input ends it prints one JSON line per received datagram, in the order the
kernel received them, then "end":
  {"index": socket index, "keys": [top-level member names in order],
   "message": the parsed object, "compact": true when the text is exactly the compact JSON}
A datagram that is not JSON gives {"index": ..., "error": the parser's message}.
"""
import json
import os
import select
import socket
import struct
import sys

TIMESTAMP_SIZE = struct.calcsize("qq")
# Kernel receive time stamps order the datagrams of several sockets; Linux's number where the
# socket module does not name the option.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def main():
    ports = [int(p) for p in sys.argv[1:]] or [0, 0, 0]
    sockets = []
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        s.bind(("127.0.0.1", port))
        sockets.append(s)
    print("ports " + " ".join(str(s.getsockname()[1]) for s in sockets), flush=True)

    captured = []

    def receive(index, s):
        data, ancillary, _, _ = s.recvmsg(65536, socket.CMSG_SPACE(TIMESTAMP_SIZE))
        stamp = (0, 0)
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                stamp = struct.unpack("qq", payload[:TIMESTAMP_SIZE])
        captured.append((stamp, index, data))

    while True:
        ready, _, _ = select.select(sockets + [sys.stdin], [], [])
        for index, s in enumerate(sockets):
            if s in ready:
                receive(index, s)
        if sys.stdin in ready and os.read(sys.stdin.fileno(), 4096) == b"":
            break

    for index, s in enumerate(sockets):
        s.setblocking(False)
        while True:
            try:
                receive(index, s)
            except BlockingIOError:
                break

    for _, index, data in sorted(captured, key=lambda entry: entry[0]):
        text = data.decode("utf-8", errors="replace")
        try:
            pairs = json.loads(text, object_pairs_hook=lambda members: members)
            message = json.loads(text)
        except ValueError as error:
            print(json.dumps({"index": index, "error": str(error)}), flush=True)
            continue
        keys = [key for key, _ in pairs] if isinstance(pairs, list) else []
        compact = json.dumps(message, separators=(",", ":")) == text
        print(json.dumps({"index": index, "keys": keys, "message": message, "compact": compact}), flush=True)
    print("end", flush=True)


if __name__ == "__main__":
    main()
