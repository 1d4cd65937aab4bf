#!/usr/bin/env python3
"""Reads what a writer wrote back with the field's own tools and checks that every property of
the source is there with its name, type and values, or that a warning of the write names it.

usage: check_kept_values.py READER DIR EXPECTED_JSON WARNINGS_TXT

READER is how DIR is read: csv (the csv module), ogr (GDAL's OGR), netcdf (netCDF4-python), vtk
(python3-vtk9), resqml (lxml and h5py), kml (its property files; pycollada for the models), isatis, gocad and sfs (the texts of these formats), or names (no reader of the field: every property's name must be in the written
bytes, zip members and gzip streams included, or in a warning). EXPECTED_JSON holds the object's
name and its properties (name, type, values; NaN and the infinities as "nan", "inf", "-inf").
A property counts as told of when a warning names it in quotes, or names the object and speaks
of its properties. Exits 0 when every property is kept or told of, 1 with the failures listed."""

import csv
import glob
import gzip
import io
import json
import math
import os
import re
import struct
import sys
import zipfile

failures = []


def fail(text):
    failures.append(text)


def number(v):
    if isinstance(v, str):
        return float(v)
    return v


def float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def same(expected_type, expected, got):
    """Whether a value read back is the value written, at the precision of its type."""
    if got is None:
        return False
    if expected_type == "string":
        return isinstance(got, str) and got == expected
    if isinstance(got, str):
        try:
            got = int(got) if expected_type == "int64" and re.fullmatch(r"-?\d+", got.strip()) else float(got)
        except ValueError:
            return False
    e = number(expected)
    if expected_type == "int64":
        # An integer read as a double must still be the same integer.
        if isinstance(got, float):
            return math.isfinite(got) and got == int(e) and int(got) == int(e)
        return int(got) == int(e)
    got = float(got)
    e = float(e)
    if math.isnan(e):
        return math.isnan(got)
    if expected_type == "float32":
        return got == e or float32(got) == e
    return got == e


def files(root):
    out = []
    for base, _, names in os.walk(root):
        for n in names:
            out.append(os.path.join(base, n))
    return sorted(out)


# ---- readers: each gives {name: [values]} of what the output holds -----------------------------


def read_csv(root):
    found = {}
    for f in files(root):
        if not f.endswith(".csv"):
            continue
        with open(f, newline="", encoding="utf-8") as h:
            text = h.read()
        rows = list(csv.reader(io.StringIO(text)))
        if not rows:
            continue
        header = rows[0]
        for i, name in enumerate(header):
            found.setdefault(name, []).extend(r[i] if i < len(r) else None for r in rows[1:])
    return found


def read_ogr(root):
    from osgeo import gdal, ogr

    gdal.UseExceptions()
    found = {}
    for f in files(root):
        if os.path.splitext(f)[1] not in (".shp", ".gpkg", ".json", ".geojson"):
            continue
        ds = ogr.Open(f)
        for li in range(ds.GetLayerCount()):
            layer = ds.GetLayer(li)
            defn = layer.GetLayerDefn()
            names = [defn.GetFieldDefn(i).GetName() for i in range(defn.GetFieldCount())]
            types = [defn.GetFieldDefn(i).GetType() for i in range(defn.GetFieldCount())]
            for feature in layer:
                for i, n in enumerate(names):
                    if not feature.IsFieldSetAndNotNull(i):
                        v = None
                    elif types[i] == ogr.OFTInteger64 or types[i] == ogr.OFTInteger:
                        v = feature.GetFieldAsInteger64(i)
                    elif types[i] == ogr.OFTReal:
                        v = feature.GetFieldAsDouble(i)
                    else:
                        v = feature.GetFieldAsString(i)
                    found.setdefault(n, []).append(v)
    return found


def read_netcdf(root):
    import netCDF4
    import numpy

    found = {}
    for f in files(root):
        if not f.endswith(".nc"):
            continue
        with netCDF4.Dataset(f) as ds:
            ds.set_auto_mask(False)
            for name, var in ds.variables.items():
                data = numpy.asarray(var[...])
                # A grid's values in the order of the cells, x fastest, whatever the order of the
                # dimensions the file names.
                dims = list(var.dimensions)
                if sorted(dims) == ["x", "y", "z"]:
                    data = data.transpose([dims.index(d) for d in ("z", "y", "x")])
                values = data.ravel().tolist()
                keys = {name}
                for a in ("long_name", "standard_name", "property"):
                    if a in var.ncattrs():
                        keys.add(str(var.getncattr(a)))
                for k in keys:
                    found.setdefault(k, []).extend(values)
    return found


def read_vtk(root):
    import vtk

    found = {}
    integral = (vtk.VTK_CHAR, vtk.VTK_SIGNED_CHAR, vtk.VTK_UNSIGNED_CHAR, vtk.VTK_SHORT, vtk.VTK_UNSIGNED_SHORT,
                vtk.VTK_INT, vtk.VTK_UNSIGNED_INT, vtk.VTK_LONG, vtk.VTK_UNSIGNED_LONG, vtk.VTK_LONG_LONG,
                vtk.VTK_UNSIGNED_LONG_LONG, vtk.VTK_ID_TYPE)
    for f in files(root):
        ext = os.path.splitext(f)[1]
        if ext == ".vtk":
            reader = vtk.vtkGenericDataObjectReader()
            reader.ReadAllScalarsOn()
            reader.ReadAllVectorsOn()
            reader.ReadAllFieldsOn()
        elif ext in (".vtu", ".vtp", ".vts", ".vti"):
            reader = {".vtu": vtk.vtkXMLUnstructuredGridReader, ".vtp": vtk.vtkXMLPolyDataReader,
                      ".vts": vtk.vtkXMLStructuredGridReader, ".vti": vtk.vtkXMLImageDataReader}[ext]()
        else:
            continue
        reader.SetFileName(f)
        reader.Update()
        data = reader.GetOutput()
        for attrs in (data.GetPointData(), data.GetCellData(), data.GetFieldData()):
            for i in range(attrs.GetNumberOfArrays()):
                array = attrs.GetAbstractArray(i)
                values = []
                for t in range(array.GetNumberOfTuples()):
                    if isinstance(array, vtk.vtkStringArray) or (
                            isinstance(array, vtk.vtkDataArray) and array.GetDataType() in integral):
                        values.append(array.GetValue(t))
                    else:
                        values.append(array.GetComponent(t, 0))
                found.setdefault(array.GetName(), []).extend(values)
    return found


def read_isatis(root):
    """The CSV rows after an Isatis header (its "#" lines)."""
    found = {}
    for f in files(root):
        with open(f, encoding="utf-8", newline="") as h:
            lines = [l for l in h.read().split("\n") if not l.startswith("#")]
        rows = list(csv.reader(io.StringIO("\n".join(lines))))
        if not rows:
            continue
        for i, name in enumerate(rows[0]):
            found.setdefault(name, []).extend(None if i >= len(r) or r[i] == "NODATA" else r[i] for r in rows[1:])
    return found


def read_gocad(root):
    """The PROPERTIES of a GOCAD text object and the values of its PVRTX or PATOM lines (after
    the id and the three coordinates), or of its grid property files."""
    found = {}
    for f in files(root):
        with open(f, "rb") as h:
            head = h.read(5)
        if head != b"GOCAD":
            continue
        with open(f, encoding="utf-8") as h:
            lines = h.read().splitlines()
        names = []
        for line in lines:
            words = line.split()
            if not words:
                continue
            if words[0] == "PROPERTIES":
                names = words[1:]
            elif words[0] == "PVRTX":
                for name, v in zip(names, words[5:]):
                    found.setdefault(name, []).append(v)
    return found


def read_sfs_properties(root):
    """An SFS+ property file: names, types, then one list of every vertex's values in turn."""
    found = {}
    for f in files(root):
        if "_property" not in os.path.basename(f):
            continue
        with open(f, encoding="utf-8") as h:
            lines = h.read().splitlines()
        names = lines[0].split(";")
        values = "".join(lines[2:]).strip().lstrip("(").rstrip(")").split(";")
        for i, v in enumerate(values):
            found.setdefault(names[i % len(names)], []).append(v)
    return found


def read_resqml(root):
    """The property parts of each EPC package (their titles) and their values in the HDF5 file,
    texts through their string lookup."""
    import h5py
    from lxml import etree

    found = {}
    for f in files(root):
        if not f.endswith(".epc"):
            continue
        parts = {}
        with zipfile.ZipFile(f) as z:
            for n in z.namelist():
                if n.endswith(".xml") and n.startswith("obj_"):
                    parts[n] = etree.fromstring(z.read(n))
        local = lambda e: etree.QName(e).localname
        lookups = {}
        for doc in parts.values():
            if local(doc) == "StringTableLookup":
                table = {}
                for v in doc:
                    if local(v) == "Value":
                        kv = {local(c): c.text for c in v}
                        table[int(kv["Key"])] = kv["Value"]
                lookups[doc.get("uuid")] = table
        h5files = [os.path.join(os.path.dirname(f), n) for n in os.listdir(os.path.dirname(f)) if n.endswith(".h5")]
        for doc in parts.values():
            if not local(doc).endswith("Property"):
                continue
            title = next(e.text for e in doc.iter() if local(e) == "Title")
            path = next((e.text for e in doc.iter() if local(e) == "PathInHdfFile"), None)
            if path is None:
                continue
            values = None
            for h5 in h5files:
                with h5py.File(h5, "r") as h:
                    if path in h:
                        values = h[path][...].ravel().tolist()
            if values is None:
                continue
            lookup = next((e for e in doc.iter() if local(e) == "Lookup"), None)
            if lookup is not None:
                uuid = next(e.text for e in lookup.iter() if local(e) == "UUID")
                table = lookups.get(uuid, {})
                values = [table.get(v) for v in values]
            found.setdefault(title, []).extend(values)
    return found


def read_kml(root):
    """The property files a KML document lists (<Property>: name, url, kind), big-endian numbers;
    the models' COLLADA files must load in pycollada."""
    import xml.etree.ElementTree as ET

    found = {}
    sizes = {"long": ">q", "double": ">d", "float": ">f", "int": ">i"}
    for f in files(root):
        if f.endswith(".dae"):
            import collada

            collada.Collada(f)
        if not f.endswith(".kml"):
            continue
        for prop in ET.parse(f).getroot().iter():
            if not prop.tag.endswith("Property"):
                continue
            fields = {c.tag.split("}")[-1]: c.text for c in prop}
            if "url" not in fields or fields.get("kind") not in sizes:
                continue
            fmt = sizes[fields["kind"]]
            with open(os.path.join(os.path.dirname(f), fields["url"]), "rb") as h:
                data = h.read()
            step = struct.calcsize(fmt)
            values = [struct.unpack(fmt, data[i:i + step])[0] for i in range(0, len(data) - step + 1, step)]
            name = fields["name"].split("_property_", 1)[-1]
            found.setdefault(name, []).extend(values)
    return found


def all_bytes(root):
    """Every written byte, with the members of zip archives and gzip streams unpacked."""
    out = []

    def add(data):
        out.append(data)
        if data[:2] == b"\x1f\x8b":
            try:
                add(gzip.decompress(data))
            except OSError:
                pass
        if data[:4] == b"PK\x03\x04":
            try:
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    for m in z.namelist():
                        add(z.read(m))
            except zipfile.BadZipFile:
                pass

    for f in files(root):
        with open(f, "rb") as h:
            add(h.read())
    return b"\n".join(out)


# ---- the comparison -----------------------------------------------------------------------------


def told(name, object_name, warnings):
    quoted = '"%s"' % name
    for w in warnings:
        if quoted in w:
            return True
        if ('"%s"' % object_name) in w and "propert" in w:
            return True
    return False


def renamed(name, warnings):
    """The name a warning says the field got instead ("a" as "b")."""
    for w in warnings:
        for m in re.finditer(r'"((?:[^"\\]|\\.)*)" as "((?:[^"\\]|\\.)*)"', w):
            if m.group(1) == name:
                return m.group(2)
    return None


def main():
    reader, root, expected_file, warnings_file = sys.argv[1:5]
    with open(expected_file, encoding="utf-8") as h:
        expected = json.load(h)
    with open(warnings_file, encoding="utf-8") as h:
        warnings = [line for line in h.read().splitlines() if line]
    object_name = expected["name"]
    if reader == "names":
        data = all_bytes(root)
        for p in expected["properties"]:
            if p["name"].encode("utf-8") not in data and not told(p["name"], object_name, warnings):
                fail("the property %r is nowhere in the written files and no warning names it" % p["name"])
    else:
        found = {"csv": read_csv, "ogr": read_ogr, "netcdf": read_netcdf, "vtk": read_vtk, "isatis": read_isatis,
                 "gocad": read_gocad, "sfs": read_sfs_properties, "resqml": read_resqml, "kml": read_kml}[reader](root)
        for p in expected["properties"]:
            name = p["name"]
            got = found.get(name)
            if got is None and renamed(name, warnings) is not None:
                got = found.get(renamed(name, warnings))
            if got is None:
                if not told(name, object_name, warnings):
                    fail("the property %r is not in the output (fields: %s) and no warning names it"
                         % (name, sorted(found)))
                continue
            values = p["values"]
            if values and len(got) > len(values) and len(got) % len(values) == 0:
                # A cell divided into parts (an s-grid cell into tetrahedra) gives each its value.
                k = len(got) // len(values)
                values = [v for v in values for _ in range(k)]
            wrong = [(e, g) for e, g in zip(values, got) if not same(p["type"], e, g)]
            if len(got) < len(values):
                wrong.append(("%d values" % len(values), "%d values" % len(got)))
            if wrong and not told(name, object_name, warnings):
                fail("the %s property %r reads back changed without a warning: %s"
                     % (p["type"], name, ", ".join("%r as %r" % w for w in wrong[:4])))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
