#!/usr/bin/env python3
"""Checks a directory of web viewer binary output on its own terms.

Every JSON file parses (strict: no NaN or Infinity); every file a document names exists; each
array file's length is its element count times the element size the naming document implies;
every file of the directory is named by some document; and the arrays listed in expected.json
(file, numpy dtype, values) read back equal with numpy.

Usage: check_web_binary.py DIR   (exit status 0 when everything holds; the failures are printed)
"""

import json
import os
import sys

import numpy as np

failures = []


def fail(msg):
    failures.append(msg)


def strict_constant(name):
    raise ValueError("non-JSON constant " + name)


def load_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"), parse_constant=strict_constant)


root = sys.argv[1]
files = set(os.listdir(root))
named = set()


def size_of(name):
    return os.path.getsize(os.path.join(root, name))


def expect_array(name, itemsize, count=None, what=""):
    """The file exists and holds whole elements; with a count, exactly that many."""
    named.add(name)
    if name not in files:
        fail(f"{what}: {name} is named but missing")
        return None
    size = size_of(name)
    if size % itemsize:
        fail(f"{what}: {name} has {size} bytes, not a multiple of {itemsize}")
        return None
    if count is not None and size != count * itemsize:
        fail(f"{what}: {name} has {size} bytes, expected {count} x {itemsize}")
    return size // itemsize


VALUE_TYPES = {"Int64": "<i8", "Float32": "<f4", "Float64": "<f8", "Timestamp": "<i8", "Bool": "u1", "String": "<u8"}


def check_geometry(doc_name, doc):
    n = expect_array(doc["positions"], 12, what=doc_name) if "positions" in doc else None
    if "normals" in doc:
        expect_array(doc["normals"], 12, n, doc_name)
        triangles = expect_array(doc["indices"], 12, what=doc_name)
        if triangles and n is not None:
            idx = np.fromfile(os.path.join(root, doc["indices"]), dtype="<u4")
            if idx.max() >= n:
                fail(f"{doc_name}: triangle index {idx.max()} past {n} vertices")
    elif "indices" in doc:
        expect_array(doc["indices"], 4, what=doc_name)
        idx = np.fromfile(os.path.join(root, doc["indices"]), dtype="<i4")
        if idx.size and (idx.min() < -1 or (n is not None and idx.max() >= n) or idx[-1] != -1):
            fail(f"{doc_name}: line strips {idx.tolist()} do not fit {n} vertices")
    if "textureCoords" in doc:
        expect_array(doc["textureCoords"], 8, what=doc_name)
    for key in ("position", "localPosition", "size"):
        if list(doc[key].keys()) != ["x", "y", "z"]:
            fail(f"{doc_name}: {key} keys {list(doc[key].keys())}")
    for prop, m in doc.get("property_map", {}).items():
        what = f"{doc_name} property {prop}"
        dtype = VALUE_TYPES.get(m["type"])
        if dtype is None:
            expect_array(m["property_value_data"], 1, 0, what)
            continue
        expect_array(m["property_value_data"], np.dtype(dtype).itemsize, m["count"], what)
        if "property_no_data_flags" in m:
            expect_array(m["property_no_data_flags"], 1, m["count"], what)
            flags = np.fromfile(os.path.join(root, m["property_no_data_flags"]), dtype="u1")
            if set(flags.tolist()) - {0, 1} or int(flags.sum()) != m["no_data_count"]:
                fail(f"{what}: flags {flags.tolist()} against no_data_count {m['no_data_count']}")
        if "property_lookup_table" in m:
            named.add(m["property_lookup_table"])
            table = load_json(os.path.join(root, m["property_lookup_table"]))
            if len(table) != m["lookup_table_size"]:
                fail(f"{what}: lookup table of {len(table)} entries, size {m['lookup_table_size']}")
            idx = np.fromfile(os.path.join(root, m["property_value_data"]), dtype="<u8")
            if idx.size and idx.max() >= len(table):
                fail(f"{what}: lookup index {idx.max()} past the table")


def check_profile(doc_name, doc):
    expect_array(doc["positionLineCoords"], 24, what=doc_name)
    attrs = [doc["positionLineAttrs"]]
    for kind, sub in doc["subfeatures"].items():
        what = f"{doc_name} {kind}"
        if sub["type"] == "Points":
            parts = sub["pointParts"]
            end = 0
            for p in parts:
                if p["offsetStart"] != end or p["offsetEnd"] < p["offsetStart"]:
                    fail(f"{what}: part {p['id']} offsets {p['offsetStart']}..{p['offsetEnd']} after {end}")
                end = p["offsetEnd"]
                attrs.append(p["attrs"])
            expect_array(sub["pointCoords"], 12, end, what)
        else:
            segments = sum(g["segments"] for g in sub["lineSegments"])
            expect_array(sub["lineCoords"], 24, segments, what)
            expect_array(sub["lineColors"], 24, segments, what)
            attrs += [g["attrs"] for g in sub["lineSegments"]]
    for a in attrs:
        named.add(a)
        if a not in files:
            fail(f"{doc_name}: attribute file {a} missing")
            continue
        for record in load_json(os.path.join(root, a)):
            if record["type"] not in ("FLOAT", "STRING", "INT", "BOOL", "NULL"):
                fail(f"{a}: record type {record['type']}")


for name in sorted(files):
    if not name.endswith(".json") or name == "expected.json":
        continue
    try:
        doc = load_json(os.path.join(root, name))
    except ValueError as e:
        fail(f"{name} does not parse: {e}")
        continue
    if not isinstance(doc, dict):
        continue  # lookup tables and attribute files, checked through their documents
    named.add(name)
    if "subfeatures" in doc:
        check_profile(name, doc)
    elif "P1" in doc:
        if list(doc.keys()) != [f"P{i}" for i in range(1, 9)]:
            fail(f"{name}: outline keys {list(doc.keys())}")
    else:
        check_geometry(name, doc)

named.add("expected.json")
for orphan in sorted(files - named):
    fail(f"{orphan} is named by no document")

if "expected.json" in files:
    for entry in load_json(os.path.join(root, "expected.json")):
        got = np.fromfile(os.path.join(root, entry["file"]), dtype=entry["dtype"])
        want = np.array(entry["values"], dtype=entry["dtype"])
        if not np.array_equal(got, want, equal_nan=got.dtype.kind == "f"):
            fail(f"{entry['file']}: read {got.tolist()}, expected {want.tolist()}")

for f in failures:
    print(f)
print(f"checked {len(files)} files, {len(failures)} failures")
sys.exit(1 if failures else 0)
