#!/usr/bin/python3
"""Writes the seeds of fuzz_binmsg_client in which a data server answers a typed get or a
device-type read as it should: for each get, the status reply the client waits for first, then
the value message with one value of the type asked for.

Run from anywhere: /usr/bin/python3 fuzz/corpus/make_binmsg_client_seeds.py

The input format is the harness's (fuzz/binmsg/fuzz_binmsg_client.cpp): a command byte, a banner
length byte (0: the data server's own banner), then messages, each a type (2 bytes), a flags byte
(bit 1: sent after the client's next request, with its reference) and a payload length (2 bytes)
with its payload. All numbers are little-endian.
"""

import os
import struct

STATUS_REPLY = 6
VALUE = 15
AFTER_NEXT_REQUEST = 2

# Value types of the node-value payload.
DOUBLE = 1
INTEGER = 2
BYTES = 7
DOUBLE_TIMED = 32
INTEGER_TIMED = 33
COMPLEX = 34
BYTES_TIMED = 38

# Commands of the harness.
GET_DOUBLE = 0
GET_INTEGER = 1
GET_COMPLEX = 2
GET_BYTES = 3
READ_DEVICE_TYPE = 13

SAMPLE = "/dev1234/demods/0/sample"
TIMESTAMP = 123


def message(kind, payload, flags=0):
    return struct.pack("<HBH", kind, flags, len(payload)) + payload


def status(flags=0):
    """A status reply saying the node was found."""
    return message(STATUS_REPLY, struct.pack("<I", 1), flags)


def value(value_type, path, data):
    """A node-value message of one value: type, count, path, then the value's bytes."""
    encoded = path.encode()
    return message(VALUE, struct.pack("<HIH", value_type, 1, len(encoded)) + encoded + data)


def get(value_type, data, path=SAMPLE, flags=0):
    """One successful get: the status reply, then the value."""
    return status(flags) + value(value_type, path, data)


def text(content, timed=False):
    """The value bytes of a text node: (timestamp,) length, bytes."""
    head = struct.pack("<Q", TIMESTAMP) if timed else b""
    return head + struct.pack("<I", len(content)) + content


def seed(command, *messages):
    return bytes([command, 0]) + b"".join(messages)


def device_type(type_text, options_text):
    """Both gets of a device-type read; the second answers the client's second request."""
    return seed(
        READ_DEVICE_TYPE,
        get(BYTES, text(type_text), "/dev1234/features/devtype"),
        get(BYTES, text(options_text), "/dev1234/features/options", AFTER_NEXT_REQUEST),
    )


SEEDS = {
    "get_double": seed(GET_DOUBLE, get(DOUBLE, struct.pack("<d", 2.5))),
    "get_double_timed": seed(GET_DOUBLE, get(DOUBLE_TIMED, struct.pack("<Qd", TIMESTAMP, 2.5))),
    "get_integer": seed(GET_INTEGER, get(INTEGER, struct.pack("<q", -7))),
    "get_integer_timed": seed(GET_INTEGER, get(INTEGER_TIMED, struct.pack("<Qq", TIMESTAMP, 7))),
    "get_complex": seed(GET_COMPLEX, get(COMPLEX, struct.pack("<Qdd", TIMESTAMP, 1.0, -2.0))),
    "get_bytes": seed(GET_BYTES, get(BYTES, text(b"hello"))),
    "get_bytes_timed": seed(GET_BYTES, get(BYTES_TIMED, text(b"hello", timed=True))),
    "device_type": device_type(b"KORAX4", b"ME\nQC"),
    "device_type_unknown": device_type(b"XYZ", b"NOPE\n\n\nX"),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_binmsg_client")
    for name, content in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
