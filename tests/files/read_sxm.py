"""Reads an SXM scan-image file and prints it as JSON: the header fields, then per channel of
the data-info block its name, unit and forward and backward images as lists of rows (NaN as
null). Exits 1 with a message when the file does not have the layout its header declares."""

import json
import math
import struct
import sys


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    end_tag = b":SCANIT_END:\n"
    end = data.find(end_tag)
    if end < 0:
        fail("no :SCANIT_END:")
    header_text = data[: end + len(end_tag)].decode("utf-8")
    if data[end + len(end_tag) : end + len(end_tag) + 2] != b"\x1a\x04":
        fail("no 0x1A 0x04 after the header")
    body = data[end + len(end_tag) + 2 :]

    fields = {}
    key = None
    for line in header_text.split("\n")[:-1]:
        if line.startswith(":") and line.endswith(":"):
            key = line[1:-1]
            fields[key] = []
        elif key is not None:
            fields[key].append(line)

    cols, rows = (int(v) for v in fields["SCAN_PIXELS"][0].split("\t"))
    info = [line.split("\t") for line in fields["DATA_INFO"][1:] if line]
    images_per_channel = [2 if columns[3] == "both" else 1 for columns in info]
    expected = sum(images_per_channel) * cols * rows * 4
    if len(body) != expected:
        fail("data size %d, header declares %d" % (len(body), expected))

    words = struct.unpack(">%df" % (len(body) // 4), body)
    channels = []
    at = 0
    for columns, count in zip(info, images_per_channel):
        images = []
        for _ in range(count):
            values = [None if math.isnan(v) else v for v in words[at : at + cols * rows]]
            images.append([values[r * cols : (r + 1) * cols] for r in range(rows)])
            at += cols * rows
        channels.append({"index": int(columns[0]), "name": columns[1], "unit": columns[2], "images": images})
    print(json.dumps({"fields": fields, "columns": cols, "rows": rows, "channels": channels}))


if __name__ == "__main__":
    main(sys.argv[1])
