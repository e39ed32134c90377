"""The shared library as a Python program loads it with ctypes, with record definitions of its own.

    ctypes_check.py LIBRARY PORT DIR

Checks the records' sizes and offsets, repeats the node calls with UTF-16 texts against the
simulated data server on PORT (the scenario of capi_client_test.cpp), writes a vector of every
element type plainly and in a transaction, and parses the JSON text of a compilation whose wave
folder is DIR. Exits with 1 when a check fails.
"""

import ctypes
import json
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("ctypes_check.py: check failed:", what, file=sys.stderr)


class VQEvent(ctypes.Structure):
    _fields_ = [("valueType", ctypes.c_uint32), ("count", ctypes.c_uint32), ("path", ctypes.c_char * 256),
                ("value", ctypes.c_void_p), ("data", ctypes.c_uint8 * 0x400000)]


class VQDemodSample(ctypes.Structure):
    _fields_ = [("timeStamp", ctypes.c_uint64), ("x", ctypes.c_double), ("y", ctypes.c_double),
                ("frequency", ctypes.c_double), ("phase", ctypes.c_double), ("dioBits", ctypes.c_uint32),
                ("trigger", ctypes.c_uint32), ("auxIn0", ctypes.c_double), ("auxIn1", ctypes.c_double)]


class VQAuxInSample(ctypes.Structure):
    _fields_ = [("timeStamp", ctypes.c_uint64), ("ch0", ctypes.c_double), ("ch1", ctypes.c_double)]


class VQDIOSample(ctypes.Structure):
    _fields_ = [("timeStamp", ctypes.c_uint64), ("bits", ctypes.c_uint32), ("reserved", ctypes.c_uint32)]


class VQCompileResult(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("dataLength", ctypes.c_uint32),
                ("messages", ctypes.c_char_p)]


class VQChunkHeader(ctypes.Structure):
    _fields_ = [("systemTime", ctypes.c_uint64), ("createdTimeStamp", ctypes.c_uint64),
                ("changedTimeStamp", ctypes.c_uint64), ("flags", ctypes.c_uint32), ("moduleFlags", ctypes.c_uint32),
                ("status", ctypes.c_uint32), ("reserved0", ctypes.c_uint32), ("chunkSizeBytes", ctypes.c_uint64),
                ("triggerNumber", ctypes.c_uint64), ("name", ctypes.c_char * 32), ("groupIndex", ctypes.c_uint32),
                ("color", ctypes.c_uint32), ("activeRow", ctypes.c_uint32), ("gridRows", ctypes.c_uint32),
                ("gridCols", ctypes.c_uint32), ("gridMode", ctypes.c_uint32), ("gridOperation", ctypes.c_uint32),
                ("gridDirection", ctypes.c_uint32), ("gridRepetitions", ctypes.c_uint32),
                ("reserved1", ctypes.c_uint32), ("gridColDelta", ctypes.c_double),
                ("gridColOffset", ctypes.c_double), ("gridRowDelta", ctypes.c_double),
                ("gridRowOffset", ctypes.c_double), ("bandwidth", ctypes.c_double), ("center", ctypes.c_double),
                ("nenbw", ctypes.c_double)]


class VQModuleEvent(ctypes.Structure):
    _fields_ = [("allocatedSize", ctypes.c_uint64), ("header", ctypes.POINTER(VQChunkHeader)),
                ("valueType", ctypes.c_uint32), ("count", ctypes.c_uint32), ("path", ctypes.c_char * 256),
                ("value", ctypes.c_void_p), ("chunkHeader", VQChunkHeader)]


u8, u32, u64, i64, f32, f64 = (ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int64, ctypes.c_float,
                               ctypes.c_double)


class VQScopeWaveHeader(ctypes.Structure):
    _fields_ = [("timeStamp", u64), ("triggerTimeStamp", u64), ("dt", f64), ("channelEnable", u8 * 4),
                ("channelInput", u8 * 4), ("triggerEnable", u8), ("triggerInput", u8), ("reserved0", u8 * 2),
                ("channelBWLimit", u8 * 4), ("channelMath", u8 * 4), ("channelScaling", f32 * 4),
                ("sequenceNumber", u32), ("segmentNumber", u32), ("blockNumber", u32), ("totalSamples", u64),
                ("dataTransferMode", u8), ("blockMarker", u8), ("flags", u8), ("sampleFormat", u8),
                ("sampleCount", u32), ("channelOffset", f64 * 4), ("totalSegments", u32), ("reserved1", u8 * 252)]


class VQSpectrumWaveHeader(ctypes.Structure):
    _fields_ = [("timeStamp", u64), ("sampleCount", u64), ("flags", u8), ("sampleFormat", u8),
                ("spectrumMode", u8), ("window", u8), ("reserved0", u8 * 4), ("bandwidth", f64), ("rate", f64),
                ("center", f64), ("resolution", f64), ("aliasingReject", f64), ("nenbw", f64), ("overlap", f64),
                ("reserved1", u64)]


class VQSpectrumPoint(ctypes.Structure):
    _fields_ = [(name, f64) for name in ("grid", "filter", "x", "y", "r")]


class VQSweeperWaveHeader(ctypes.Structure):
    _fields_ = [("timeStamp", u64), ("sampleCount", u64), ("flags", u8), ("sampleFormat", u8), ("sweepMode", u8),
                ("bandwidthMode", u8), ("reserved0", u8 * 4), ("reserved1", u64)]


def sweeper_point(quantities, tail=()):
    """The fields of a sweeper point: the point's settings, then mean, deviation and mean square of
    each quantity."""
    fields = [("grid", f64), ("bandwidth", f64), ("count", i64), ("tc", f64), ("tcMeas", f64),
              ("settling", f64), ("setTimeStamp", i64), ("nextTimeStamp", i64)]
    for name in quantities:
        fields += [(name, f64), (name + "StdDev", f64), (name + "Pwr", f64)]
    return fields + list(tail)


class VQSweeperValuePoint(ctypes.Structure):
    _fields_ = [("grid", f64), ("bandwidth", f64), ("count", i64), ("value", f64), ("stdDev", f64), ("pwr", f64)]


class VQSweeperDemodPoint(ctypes.Structure):
    _fields_ = sweeper_point(["x", "y", "r", "phase", "frequency", "auxIn0", "auxIn1"])


class VQSweeperImpedancePoint(ctypes.Structure):
    _fields_ = sweeper_point(["realZ", "imagZ", "absZ", "phaseZ", "frequency", "param0", "param1", "drive", "bias"],
                             [("flags", u32), ("reserved", u32)])


def check_layouts():
    expected = {
        VQEvent: (4194576, {"valueType": 0, "count": 4, "path": 8, "value": 264, "data": 272}),
        VQDemodSample: (64, {"x": 8, "y": 16, "frequency": 24, "phase": 32, "dioBits": 40, "trigger": 44,
                             "auxIn0": 48, "auxIn1": 56}),
        VQAuxInSample: (24, {"ch0": 8, "ch1": 16}),
        VQDIOSample: (16, {"bits": 8, "reserved": 12}),
        VQCompileResult: (24, {"data": 0, "dataLength": 8, "messages": 16}),
        VQChunkHeader: (184, {"flags": 24, "moduleFlags": 28, "status": 32, "chunkSizeBytes": 40,
                              "triggerNumber": 48, "name": 56, "groupIndex": 88, "gridRepetitions": 120,
                              "gridColDelta": 128, "bandwidth": 160, "nenbw": 176}),
        VQModuleEvent: (472, {"allocatedSize": 0, "header": 8, "valueType": 16, "count": 20, "path": 24,
                              "value": 280, "chunkHeader": 288}),
        # The wave records: offsets within a module event's data area, samples and points after them.
        VQScopeWaveHeader: (376, {"timeStamp": 0, "triggerTimeStamp": 8, "dt": 16, "channelEnable": 24,
                                  "channelInput": 28, "triggerEnable": 32, "triggerInput": 33,
                                  "channelBWLimit": 36, "channelMath": 40, "channelScaling": 44,
                                  "sequenceNumber": 60, "segmentNumber": 64, "blockNumber": 68,
                                  "totalSamples": 72, "dataTransferMode": 80, "blockMarker": 81, "flags": 82,
                                  "sampleFormat": 83, "sampleCount": 84, "channelOffset": 88,
                                  "totalSegments": 120, "reserved1": 124}),
        VQSpectrumWaveHeader: (88, {"timeStamp": 0, "sampleCount": 8, "flags": 16, "sampleFormat": 17,
                                    "bandwidth": 24, "overlap": 72}),
        VQSpectrumPoint: (40, {"grid": 0, "filter": 8, "x": 16, "y": 24, "r": 32}),
        VQSweeperWaveHeader: (32, {"timeStamp": 0, "sampleCount": 8, "flags": 16, "sampleFormat": 17,
                                   "sweepMode": 18, "bandwidthMode": 19, "reserved1": 24}),
        VQSweeperValuePoint: (48, {"grid": 0, "bandwidth": 8, "count": 16, "value": 24, "stdDev": 32, "pwr": 40}),
        VQSweeperDemodPoint: (232, {"count": 16, "tc": 24, "setTimeStamp": 48, "nextTimeStamp": 56, "x": 64,
                                    "frequency": 160, "auxIn1Pwr": 224}),
        VQSweeperImpedancePoint: (288, {"count": 16, "realZ": 64, "frequency": 160, "biasPwr": 272,
                                        "flags": 280}),
    }
    for record, (size, offsets) in expected.items():
        check(ctypes.sizeof(record) == size, "%s has %d bytes" % (record.__name__, size))
        for field, offset in offsets.items():
            check(getattr(record, field).offset == offset, "%s.%s at %d" % (record.__name__, field, offset))


def utf16(text):
    """A NUL-terminated UTF-16 buffer (little-endian 16-bit units) for a char16_t parameter."""
    units = text.encode("utf-16-le", "surrogatepass") + b"\0\0"
    return ctypes.create_string_buffer(units, len(units))


def declare(lib):
    h = ctypes.c_void_p
    p = ctypes.c_char_p
    u32 = ctypes.c_uint32
    signatures = {
        "vqAPIInit": [ctypes.POINTER(h)], "vqAPIDestroy": [h], "vqAPIDisconnect": [h],
        "vqAPIConnectEx": [h, p, ctypes.c_uint16, ctypes.c_int, p],
        "vqAPIGetLastError": [h, p, u32],
        "vqAPIGetValueD": [h, p, ctypes.POINTER(ctypes.c_double)],
        "vqAPISetValueD": [h, p, ctypes.c_double],
        "vqAPISetValueI": [h, p, ctypes.c_int64],
        "vqAPISetVector": [h, p, ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint64],
        "vqAPIGetValueI": [h, p, ctypes.POINTER(ctypes.c_int64)],
        "vqAPISyncSetValueI": [h, p, ctypes.POINTER(ctypes.c_int64)],
        "vqAPISetValueStringUnicode": [h, p, ctypes.c_void_p],
        "vqAPISyncSetValueStringUnicode": [h, p, ctypes.c_void_p],
        "vqAPIAsyncSetStringUnicode": [h, p, ctypes.c_void_p],
        "vqAPIGetValueStringUnicode": [h, p, ctypes.c_void_p, ctypes.POINTER(u32), u32],
        "vqAPIGetValueString": [h, p, p, ctypes.POINTER(u32), u32],
        "vqAPIGetDemodSample": [h, p, ctypes.POINTER(VQDemodSample)],
        "vqAPISync": [h], "vqAPIBeginTransaction": [h], "vqAPIEndTransaction": [h],
        "vqAPITransactionalSetVector": [h, p, ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint64],
        "vqAPIAllocateCompileResult": [], "vqAPIDeallocateCompileResult": [ctypes.POINTER(VQCompileResult)],
        "vqAPICompileWavik": [p, p, p, u32, p, ctypes.POINTER(VQCompileResult)],
    }
    for name, arguments in signatures.items():
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int
    lib.vqAPIAllocateCompileResult.restype = ctypes.POINTER(VQCompileResult)
    lib.vqAPIDeallocateCompileResult.restype = None


def read_unicode(lib, h, path, units=256):
    buffer = ctypes.create_string_buffer(units * 2)
    length = ctypes.c_uint32(0)
    code = lib.vqAPIGetValueStringUnicode(h, path, buffer, ctypes.byref(length), units)
    if code != 0:
        return code, None
    return code, buffer.raw[: (length.value - 1) * 2].decode("utf-16-le")


def check_node_calls(lib, port):
    h = ctypes.c_void_p()
    check(lib.vqAPIInit(ctypes.byref(h)) == 0, "init")
    check(lib.vqAPIConnectEx(h, b"127.0.0.1", port, 6, b"vqAPI_Core") == 0, "connect")
    name = b"/dev8001/system/name"
    for text in ["plain", "Gr\u00fc\u00dfe", "\u65e5\u672c\u8a9e", "\U0001F600 smile", ""]:
        check(lib.vqAPISetValueStringUnicode(h, name, utf16(text)) == 0, "set %r" % text)
        check(read_unicode(lib, h, name) == (0, text), "read back %r" % text)
        narrow = ctypes.create_string_buffer(64)
        length = ctypes.c_uint32(0)
        check(lib.vqAPIGetValueString(h, name, narrow, ctypes.byref(length), 64) == 0, "narrow read")
        check(narrow.value.decode("utf-8") == text and length.value == len(text.encode("utf-8")) + 1,
              "narrow form of %r" % text)
    check(lib.vqAPISyncSetValueStringUnicode(h, name, utf16("sync \u00e9")) == 0, "sync set")
    check(read_unicode(lib, h, name) == (0, "sync \u00e9"), "sync set read back")
    check(lib.vqAPIAsyncSetStringUnicode(h, name, utf16("async \u00e9")) == 0, "async set")
    check(lib.vqAPISync(h) == 0, "sync")
    check(read_unicode(lib, h, name) == (0, "async \u00e9"), "async set read back")
    # An unpaired surrogate is left out of what is sent.
    check(lib.vqAPISetValueStringUnicode(h, name, utf16("a\ud800b")) == 0, "unpaired surrogate")
    check(read_unicode(lib, h, name) == (0, "ab"), "unpaired surrogate left out")
    # 65536 bytes of UTF-8 are the limit; one more is refused and nothing is sent.
    check(lib.vqAPISetValueStringUnicode(h, name, utf16("\u00e9" * 32768)) == 0, "limit")
    check(lib.vqAPISetValueStringUnicode(h, name, utf16("x" + "\u00e9" * 32768)) == 0x8010, "over the limit")
    check(read_unicode(lib, h, name, 40000) == (0, "\u00e9" * 32768), "nothing sent over the limit")

    value = ctypes.c_double()
    check(lib.vqAPISetValueD(h, b"/dev8001/oscs/0/freq", 2.5e6) == 0, "set double")
    check(lib.vqAPIGetValueD(h, b"/dev8001/oscs/0/freq", ctypes.byref(value)) == 0 and value.value == 2.5e6,
          "get double")
    clamped = ctypes.c_int64(-100)
    check(lib.vqAPISyncSetValueI(h, b"/dev8001/sigouts/0/offset", ctypes.byref(clamped)) == 0 and clamped.value == -5,
          "clamped integer")
    sample = VQDemodSample()
    check(lib.vqAPIGetDemodSample(h, b"/dev8001/demods/0/sample", ctypes.byref(sample)) == 0
          and sample.frequency == 1e6, "demodulator sample")
    message = ctypes.create_string_buffer(256)
    check(lib.vqAPIGetValueD(h, b"/dev8001/none", ctypes.byref(value)) != 0, "missing node")
    check(lib.vqAPIGetLastError(h, message, 256) == 0 and len(message.value) > 0, "last error")
    check_vectors(lib, h)
    check(lib.vqAPIDisconnect(h) == 0, "disconnect")
    check(lib.vqAPIDestroy(h) == 0, "destroy")


def as_float(value):
    return ctypes.c_float(value).value


# Per element type code: the C element, the elements written (a complex element is two of them)
# and the values the data server records. Every value needs its whole type: the largest of each
# unsigned width, floats that no integer and doubles that no float holds, text beyond ASCII.
VECTORS = [
    (0, ctypes.c_uint8, [0, 255, 1], [0, 255, 1]),
    (1, ctypes.c_uint16, [0xFFFF, 0x1234, 0x100], [0xFFFF, 0x1234, 0x100]),
    (2, ctypes.c_uint32, [0xFFFFFFFF, 0x12345678, 0x10000], [0xFFFFFFFF, 0x12345678, 0x10000]),
    (3, ctypes.c_uint64, [2**64 - 1, 0x123456789, 2**32], [2**64 - 1, 0x123456789, 2**32]),
    (4, ctypes.c_float, [0.1, -1e30, 2.5], [as_float(0.1), as_float(-1e30), 2.5]),
    (5, ctypes.c_double, [0.1, -1e300, 1 / 3], [0.1, -1e300, 1 / 3]),
    (6, ctypes.c_uint8, list("a\u00e9\U0001F600z".encode("utf-8")), "a\u00e9\U0001F600z"),
    (7, ctypes.c_float, [0.1, -2.5, 1e30, 0.5], [[as_float(0.1), -2.5], [as_float(1e30), 0.5]]),
    (8, ctypes.c_double, [0.1, -1 / 3, 1e300, 5e-324], [[0.1, -1 / 3], [1e300, 5e-324]]),
]
ELEMENT_NAMES = ["uint8", "uint16", "uint32", "uint64", "float", "double", "asciiz", "complex_float",
                 "complex_double"]


def recorded_sets(lib, h):
    """The sets the data server recorded since its record was last reset."""
    text = ctypes.create_string_buffer(1 << 20)
    length = ctypes.c_uint32(0)
    code = lib.vqAPIGetValueString(h, b"/sim/requests/sets", text, ctypes.byref(length), 1 << 20)
    check(code == 0, "set record read")
    return json.loads(text.value.decode()) if code == 0 else []


def set_vector(lib, h, mode, path, data, code, count):
    """Sets a vector plainly or inside a transaction; the first failing code, or 0."""
    if mode == "plain":
        return lib.vqAPISetVector(h, path, data, code, count)
    codes = [lib.vqAPIBeginTransaction(h), lib.vqAPITransactionalSetVector(h, path, data, code, count),
             lib.vqAPIEndTransaction(h)]
    return next((c for c in codes if c != 0), 0)


def check_vectors(lib, h):
    """Writes a vector of every element type in both modes that take vectors and compares what the
    data server received: every element, the last included."""
    path = b"/dev8001/awgs/0/waveform/waves/0"
    for mode in ("plain", "transaction"):
        for code, element, elements, expected in VECTORS:
            name = ELEMENT_NAMES[code]
            count = len(elements) // 2 if name.startswith("complex") else len(elements)
            data = (element * len(elements))(*elements)
            check(lib.vqAPISetValueI(h, b"/sim/requests/reset", 1) == 0, "reset the set record")
            check(set_vector(lib, h, mode, path, data, code, count) == 0, "%s set of a vector of %s" % (mode, name))
            check(lib.vqAPISync(h) == 0, "sync after the %s vector" % name)
            vectors = [entry for entry in recorded_sets(lib, h) if entry["kind"] == "setVector"]
            check(len(vectors) == 1 and vectors[0]["path"] == path.decode(), "one %s vector set of %s" % (mode, name))
            if vectors:
                check(vectors[0]["value"] == {"element": name, "values": expected},
                      "%s vector of %s received as %r" % (mode, name, vectors[0]["value"]))


def check_compile(lib, wave_dir):
    result = lib.vqAPIAllocateCompileResult()
    options = json.dumps({"wavepath": wave_dir}).encode()
    check(lib.vqAPICompileWavik(b"waitWave();\n", b"ZIVID", None, 0, options, result) == 0, "compile")
    document = json.loads(result.contents.messages.decode())
    check(document == {"messages": "", "maxelfsize": 268435456}, "compile document %r" % document)
    check(bytes(result.contents.data[:4]) == b"\x7fELF", "image")
    check(lib.vqAPICompileWavik(b"no program \"here", b"ZIVID", None, 0, options, result) != 0, "failing compile")
    document = json.loads(result.contents.messages.decode())
    check(list(document) == ["messages"] and document["messages"].startswith("Error: "), "error document")
    check(not result.contents.data and result.contents.dataLength == 0, "no image")
    lib.vqAPIDeallocateCompileResult(result)


def main():
    library, port, wave_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    lib = ctypes.CDLL(library)
    declare(lib)
    check_layouts()
    check_node_calls(lib, port)
    check_compile(lib, wave_dir)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
