#!/usr/bin/env python3
"""Checks a RESQML 2.0 package (an EPC archive and its HDF5 companion) with tools of its own.

Usage: epc-package.py <package.epc> <package.h5>

- zipfile: the archive opens, no part name is there twice, "[Content_Types].xml" lists every
  object part (and nothing that is missing), every relationship target inside the package exists;
- xmllint --noout: every XML part is well-formed;
- h5py: every dataset that an XML part names exists, with the shape and element type that the
  part declares (counts of point sets, TINs, polyline sets, grids, sub-representations; float
  datasets for continuous properties, integer ones for discrete and categorical ones).

Prints a JSON summary (parts in archive order; per dataset its shape, dtype and, for small ones,
its values with NaN as null) and exits 1 with the list of problems on the lines after it when a check fails.
"""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import h5py
import numpy as np

NS = {
    "resqml2": "http://www.energistics.org/energyml/data/resqmlv2",
    "eml": "http://www.energistics.org/energyml/data/commonv2",
    "ct": "http://schemas.openxmlformats.org/package/2006/content-types",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}


def text(el, path):
    found = el.find(path, NS)
    return None if found is None else found.text


def main():
    epc_path, h5_path = sys.argv[1], sys.argv[2]
    problems = []
    summary = {"parts": [], "datasets": {}, "objects": []}
    with zipfile.ZipFile(epc_path) as z:
        names = [i.filename for i in z.infolist()]
        summary["parts"] = names
        dupes = sorted({n for n in names if names.count(n) > 1})
        if dupes:
            problems.append(f"duplicate parts: {dupes}")
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED:
                problems.append(f"{info.filename} is not DEFLATE compressed")
        if "[Content_Types].xml" not in names:
            problems.append("no [Content_Types].xml")
            print(json.dumps(summary))
            print("\n".join(problems))
            return 1
        if names[-1] != "[Content_Types].xml":
            problems.append("[Content_Types].xml is not the last part")
        contents = {n: z.read(n) for n in names}

    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i, n in enumerate(names):
            p = os.path.join(tmp, f"part{i}.xml")
            with open(p, "wb") as f:
                f.write(contents[n])
            files.append(p)
        r = subprocess.run(["xmllint", "--noout", "--nonet", *files], capture_output=True, text=True)
        if r.returncode != 0:
            problems.append("xmllint: " + r.stdout + r.stderr)

    types = ET.fromstring(contents["[Content_Types].xml"])
    overrides = {o.get("PartName").lstrip("/"): o.get("ContentType") for o in types.findall("ct:Override", NS)}
    object_parts = [n for n in names if n.endswith(".xml") and n != "[Content_Types].xml"]
    for n in object_parts:
        if n not in overrides:
            problems.append(f"{n} is not listed in [Content_Types].xml")
        else:
            kind = n.split("_")[0] + "_" + n.split("_")[1]
            if not overrides[n].endswith("type=" + kind):
                problems.append(f"{n} has the content type {overrides[n]}")
    for n in overrides:
        if n not in names:
            problems.append(f"[Content_Types].xml lists the missing part {n}")

    for n in names:
        if not n.endswith(".rels"):
            continue
        rels = ET.fromstring(contents[n])
        for r in rels.findall("rel:Relationship", NS):
            if r.get("TargetMode") == "External":
                if r.get("Target") != os.path.basename(h5_path):
                    problems.append(f"{n}: external target {r.get('Target')} is not the HDF5 file")
                continue
            if r.get("Target") not in names:
                problems.append(f"{n}: target {r.get('Target')} is not in the package")
        if n != "_rels/.rels":
            source = n[len("_rels/"):-len(".rels")]
            if source not in names:
                problems.append(f"{n} belongs to the missing part {source}")

    h5 = h5py.File(h5_path, "r")

    def dataset(path, shape=None, kinds=None):
        if path not in h5:
            problems.append(f"dataset {path} is missing")
            return None
        d = h5[path]
        if not isinstance(d, h5py.Dataset):
            problems.append(f"{path} is not a dataset")
            return None
        if shape is not None and tuple(d.shape) != tuple(shape):
            problems.append(f"{path} has the shape {d.shape}, the XML declares {tuple(shape)}")
        if kinds is not None and d.dtype.kind not in kinds:
            problems.append(f"{path} has the element type {d.dtype}, expected kinds {kinds}")
        if d.chunks is not None or d.compression is not None:
            problems.append(f"{path} is chunked or filtered")
        return d

    named = set()
    for n in object_parts:
        root = ET.fromstring(contents[n])
        tag = root.tag.split("}")[1]
        obj = {"part": n, "type": tag, "title": text(root, "eml:Citation/eml:Title")}
        summary["objects"].append(obj)
        for p in root.iter("{%s}PathInHdfFile" % NS["eml"]):
            named.add(p.text)
        if tag == "PointSetRepresentation":
            c = int(text(root, "resqml2:NodePatch/resqml2:Count"))
            dataset(text(root, ".//resqml2:Points/resqml2:Coordinates/eml:PathInHdfFile"), (c, 3), "f")
        elif tag == "TriangulatedSetRepresentation":
            c = int(text(root, "resqml2:TrianglePatch/resqml2:Count"))
            nc = int(text(root, "resqml2:TrianglePatch/resqml2:NodeCount"))
            dataset(text(root, ".//resqml2:Points/resqml2:Coordinates/eml:PathInHdfFile"), (nc, 3), "f")
            t = dataset(text(root, ".//resqml2:Triangles/resqml2:Values/eml:PathInHdfFile"), (c, 3), "i")
            if t is not None and t.size and (t[()].max() >= nc or t[()].min() < 0):
                problems.append(f"{n}: a triangle index lies outside the nodes")
        elif tag == "PolylineSetRepresentation":
            c = int(text(root, ".//resqml2:ClosedPolylines/resqml2:Count"))
            counts = dataset(text(root, ".//resqml2:NodeCountPerPolyline/resqml2:Values/eml:PathInHdfFile"), (c,), "i")
            total = int(counts[()].sum()) if counts is not None else 0
            dataset(text(root, ".//resqml2:Points/resqml2:Coordinates/eml:PathInHdfFile"), (total, 3), "f")
        elif tag == "IjkGridRepresentation":
            ni, nj, nk = (int(text(root, f"resqml2:{a}")) for a in ("Ni", "Nj", "Nk"))
            points = text(root, ".//resqml2:Points/resqml2:Coordinates/eml:PathInHdfFile")
            split = root.find(".//resqml2:SplitCoordinateLines", NS)
            defined = root.find(".//resqml2:CellGeometryIsDefined", NS)
            if defined is not None:
                # An s-grid: pillars per layer plus one column per split coordinate line.
                lines = int(text(split, "resqml2:Count")) if split is not None else 0
                dataset(points, (nk + 1, (ni + 1) * (nj + 1) + lines, 3), "f")
                dataset(text(defined, ".//eml:PathInHdfFile"), (nk, nj, ni), "u")
                if split is not None:
                    dataset(text(split, "resqml2:PillarIndices/resqml2:Values/eml:PathInHdfFile"), (lines,), "u")
                    dataset(text(split, ".//resqml2:CumulativeLength/resqml2:Values/eml:PathInHdfFile"), (lines,), "u")
                    dataset(text(split, ".//resqml2:Elements/resqml2:Values/eml:PathInHdfFile"), None, "u")
            else:
                dataset(points, (nk + 1, nj + 1, ni + 1, 3), "f")
            obj["shape"] = [nk, nj, ni]
        elif tag == "Grid2dRepresentation":
            fa = int(text(root, ".//resqml2:FastestAxisCount"))
            sa = int(text(root, ".//resqml2:SlowestAxisCount"))
            dataset(text(root, ".//resqml2:ZValues/resqml2:Values/eml:PathInHdfFile"), (fa * sa,), "f")
            offsets = root.findall(".//resqml2:SupportingGeometry/resqml2:Offset", NS)
            counts = [int(text(o, "resqml2:Spacing/resqml2:Count")) for o in offsets]
            if counts != [sa - 1, fa - 1]:
                problems.append(f"{n}: lattice counts {counts} do not match {sa} x {fa} nodes")
        elif tag == "SubRepresentation":
            c = int(text(root, ".//resqml2:Count"))
            dataset(text(root, ".//resqml2:Indices/resqml2:Values/eml:PathInHdfFile"), (c,), "u")
        elif tag in ("ContinuousProperty", "DiscreteProperty", "CategoricalProperty"):
            kinds = "f" if tag == "ContinuousProperty" else "i"
            dataset(text(root, ".//resqml2:Values/resqml2:Values/eml:PathInHdfFile"), None, kinds)
            lookup = text(root, "resqml2:Lookup/eml:UUID")
            if tag == "CategoricalProperty" and f"obj_StringTableLookup_{lookup}.xml" not in names:
                problems.append(f"{n}: its string table lookup is missing")
        elif tag == "HorizonInterpretation":
            feature = text(root, "resqml2:InterpretedFeature/eml:UUID")
            if f"obj_GeneticBoundaryFeature_{feature}.xml" not in names:
                problems.append(f"{n}: its feature is missing")

    def visit(name, obj):
        if isinstance(obj, h5py.Dataset):
            values = None
            if obj.size <= 256:
                flat = np.asarray(obj[()]).reshape(-1).tolist()
                values = [None if isinstance(v, float) and math.isnan(v) else v for v in flat]
            summary["datasets"]["/" + name] = {"shape": list(obj.shape), "dtype": str(obj.dtype), "values": values}

    h5.visititems(visit)
    for p in sorted(named):
        if p not in h5:
            problems.append(f"dataset {p} named by the package is missing")
    print(json.dumps(summary))
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
