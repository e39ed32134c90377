"""Prints what an HDF5 file holds as JSON, read by h5py: every group, every dataset with its
type, shape, chunking and values, and every attribute with its value and type."""
import json
import math
import sys

import h5py
import numpy


def plain(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, numpy.void) and value.dtype.names:
        return {name: plain(value[name]) for name in value.dtype.names}
    if isinstance(value, numpy.ndarray):
        return [plain(v) for v in value]
    if isinstance(value, (numpy.floating, float)):
        return "nan" if math.isnan(value) else float(value)
    if isinstance(value, numpy.integer):
        return int(value)
    return value


def type_of(dtype):
    info = {"dtype": str(dtype), "itemsize": dtype.itemsize}
    encoding = h5py.check_string_dtype(dtype)
    if encoding is not None:
        info["string"] = encoding.encoding
        info["variable"] = encoding.length is None
    if dtype.names:
        info["offsets"] = {name: dtype.fields[name][1] for name in dtype.names}
        info["members"] = {name: type_of(dtype.fields[name][0]) for name in dtype.names}
    return info


def main(path):
    out = {"groups": [], "datasets": {}, "attributes": {}}
    with h5py.File(path, "r") as f:
        def attributes(name, obj):
            if len(obj.attrs):
                out["attributes"][name] = {
                    key: dict(type_of(obj.attrs.get_id(key).dtype), value=plain(obj.attrs[key]))
                    for key in obj.attrs}

        def visit(name, obj):
            name = "/" + name
            attributes(name, obj)
            if isinstance(obj, h5py.Group):
                out["groups"].append(name)
                return
            info = type_of(obj.dtype)
            info["shape"] = list(obj.shape)
            info["chunks"] = list(obj.chunks) if obj.chunks else None
            info["maxshape"] = [m if m is not None else -1 for m in obj.maxshape]
            info["values"] = plain(obj[()]) if obj.shape != () else plain(obj[()])
            out["datasets"][name] = info

        attributes("/", f)
        f.visititems(visit)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
