#pragma once
// geoh5 fixtures written at test time by python3-h5py (with python3-hdf5plugin for Blosc).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::geoh5::testing {

/// The script that writes the fixtures into the directory given as its argument:
///  - t.geoh5, group "ws" with the objects
///    pts     point set of 4 vertices: own attributes (texts, a bool, an int, an array, a
///            fixed-length text), vertex items depth (f64), code (u8), flag (bool), label (text),
///            big (u64), packed (f32, Blosc), colour (colour compound), cat (i8), and the
///            "Object" item site (text)
///    lines   multi-line of 3 vertices and 2 cells with the cell item seg (f64) whose type
///            carries a colour map
///    tin     TIN of 4 vertices and 2 triangles; two colour-mapped items, the second without
///            "Transparent no data"
///    quad    "Cells" of four columns
///    badcell TIN whose cell names vertex 5 of 3
///    short   point set whose vertex item has 3 values for 4 vertices
///    renamed link name "renamed", ID "other-id"
///    ext     an external link to other.h5
///    outside a point set whose vertices lie in the external file raw.bin
///  - blocks.geoh5, group "ws" with the objects
///    long    point set whose vertex item has 5 values for 4 vertices
///    edge    TIN of 3 vertices whose second cell names vertex 3, one past the last
///    big     TIN of 2^17 + 5 vertices and 2^16 + 70 cells (several read blocks of each), the
///            last cell naming the last vertex; vertex item w (f64, 0.25 i), cell item
///            c (i32, i - 5000)
///  - wide.geoh5, group "ws" with the object
///    wide    TIN of 2^18 + 7 vertices (chunks of 100003) and 2^17 + 3 cells (chunks of 70001), a
///            vertex item p (f64 (i 2654435761 mod 2^32) / 7, deflate, one chunk) and a cell item
///            q (i32 3 k - 7, deflate, chunks of 40000)
///  - nodata.geoh5: one point set without a "Data" group
///  - hostile.geoh5: vertices, cells and values declared and never written (2^28 rows in a few
///    KB), a "Name" of three texts and a "Name" of fixed length
///  - other.h5: the target of the external link
inline constexpr const char* kScript = R"PY(
import sys, os
import numpy as np
import h5py, hdf5plugin
out = sys.argv[1]
vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])
cm = np.dtype([('Value', '<f8'), ('Red', 'u1'), ('Green', 'u1'), ('Blue', 'u1'), ('Alpha', 'u1')])
col = np.dtype([('red', '<f4'), ('green', '<f4'), ('blue', '<f4'), ('alpha', '<f4')])

def tree(f):
    ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
    ws.attrs['ID'] = 'ws'
    return ws.create_group('Objects')

def obj(objs, link, name, verts, cells=None, oid=None, data=True):
    g = objs.create_group(link)
    g.attrs['Name'] = name
    g.attrs['ID'] = oid or link
    g.create_dataset('Vertices', data=np.array(verts, dtype=vt))
    if cells is not None:
        g.create_dataset('Cells', data=np.array(cells, dtype='<u8'))
    if data:
        g.create_group('Data')
    return g

def item(g, link, name, assoc, values, **kw):
    e = g['Data'].create_group(link)
    e.attrs['ID'] = link
    e.attrs['Name'] = name
    e.attrs['Association'] = assoc
    e.create_dataset('Data', data=values, **kw)
    return e

with h5py.File(os.path.join(out, 'other.h5'), 'w') as o:
    o.create_group('obj').attrs['Name'] = 'outside'

with h5py.File(os.path.join(out, 't.geoh5'), 'w') as f:
    objs = tree(f)
    p = obj(objs, 'pts', 'Points A', [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 5)])
    p.attrs['Allow delete'] = np.bool_(True)
    p.attrs['Version'] = np.int32(7)
    p.attrs['Pair'] = np.array([1, 2], dtype='<i4')
    p.attrs.create('Fixed', np.bytes_('abc'), dtype='S3')
    item(p, 'd1', 'depth', 'Vertex', np.array([1.5, 2.5, 3.5, 4.5], dtype='<f8'))
    item(p, 'd2', 'code', 'Vertex', np.array([0, 255, 1, 2], dtype='u1'))
    item(p, 'd3', 'flag', 'Vertex', np.array([True, False, True, True]))
    item(p, 'd4', 'label', 'Vertex', np.array(['a', 'bb', 'ccc', 'é'], dtype=h5py.string_dtype()))
    item(p, 'd5', 'site', 'Object', 'north', dtype=h5py.string_dtype())
    item(p, 'd6', 'big', 'Vertex', np.array([2**63, 0, 1, 2], dtype='<u8'))
    item(p, 'd7', 'packed', 'Vertex', np.arange(4, dtype='<f4') * 0.5, chunks=(4,), **hdf5plugin.Blosc())
    item(p, 'd8', 'colour', 'Vertex', np.zeros(4, dtype=col))
    item(p, 'd9', 'cat', 'Vertex', np.array([-1, 0, 1, -128], dtype='i1'))
    l = obj(objs, 'lines', 'Line', [(0, 0, 0), (1, 0, 0), (2, 1, 0)], [(0, 1), (1, 2)])
    e = item(l, 'seg', 'seg', 'Cell', np.array([10.0, 20.0]))
    t = e.create_group('Type')
    t.create_dataset('Color map', data=np.array([(0.5, 255, 0, 128, 255), (10.0, 0, 0, 0, 0)], dtype=cm))
    t.attrs['Transparent no data'] = np.int32(1)
    tin = obj(objs, 'tin', 'Surface', [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 1)], [(0, 1, 2), (1, 3, 2)])
    for link, transparent in (('c1', True), ('c2', None)):
        e = item(tin, link, link, 'Vertex', np.zeros(4))
        t = e.create_group('Type')
        t.create_dataset('Color map', data=np.array([(1.0, 1, 2, 3, 4)], dtype=cm))
        if transparent is not None:
            t.attrs['Transparent no data'] = np.bool_(transparent)
    obj(objs, 'quad', 'Quads', [(0, 0, 0)] * 4, [(0, 1, 2, 3)])
    obj(objs, 'badcell', 'Bad', [(0, 0, 0)] * 3, [(0, 1, 5)])
    s = obj(objs, 'short', 'Short', [(0, 0, 0)] * 4)
    item(s, 'v', 'v', 'Vertex', np.zeros(3))
    obj(objs, 'renamed', 'Renamed', [(9, 9, 9)], oid='other-id')
    objs['ext'] = h5py.ExternalLink('other.h5', '/obj')
    raw = os.path.join(out, 'raw.bin')
    np.zeros(6, dtype='<f8').tofile(raw)
    o = objs.create_group('outside')
    o.attrs['Name'] = 'Outside'
    o.attrs['ID'] = 'outside'
    o.create_dataset('Vertices', (2,), dtype=vt, external=[('raw.bin', 0, 48)])
    o.create_group('Data')

with h5py.File(os.path.join(out, 'blocks.geoh5'), 'w') as f:
    objs = tree(f)
    s = obj(objs, 'long', 'Long', [(0, 0, 0)] * 4)
    item(s, 'v', 'v', 'Vertex', np.zeros(5))
    obj(objs, 'edge', 'Edge', [(0, 0, 0)] * 3, [(0, 1, 2), (2, 1, 3)])
    n, m = 2 ** 17 + 5, 2 ** 16 + 70
    i = np.arange(n, dtype='<f8')
    verts = np.zeros(n, dtype=vt)
    verts['x'], verts['y'], verts['z'] = i, 0.5 * i, -i
    k = np.arange(m, dtype='<u8')
    cells = np.stack([k, (k * 7 + 1) % n, (k * 13 + 2) % n], axis=1)
    cells[-1] = (0, 1, n - 1)
    b = objs.create_group('big')
    b.attrs['Name'] = 'Big'
    b.attrs['ID'] = 'big'
    b.create_dataset('Vertices', data=verts, chunks=(4096,))
    b.create_dataset('Cells', data=cells, chunks=(4096, 3))
    b.create_group('Data')
    item(b, 'w', 'w', 'Vertex', 0.25 * i)
    item(b, 'c', 'c', 'Cell', np.arange(m, dtype='<i4') - 5000)
    # Ten vertices and cells over them into the second block of cells, where one names a vertex
    # past them; and an object without vertices or cells.
    k = np.arange(2 ** 16 + 100, dtype='<u8')
    late = np.stack([k % 10, (k + 1) % 10, (k + 2) % 10], axis=1)
    late[2 ** 16 + 50] = (0, 10, 1)
    obj(objs, 'late', 'Late', [(i, 0, 0) for i in range(10)], late)
    obj(objs, 'hollow', 'Hollow', np.zeros(0, dtype=vt), np.zeros((0, 3), dtype='<u8'))

with h5py.File(os.path.join(out, 'wide.geoh5'), 'w') as f:
    # Chunks larger than a read block that do not divide their datasets.
    objs = tree(f)
    n, m = 2 ** 18 + 7, 2 ** 17 + 3
    i = np.arange(n, dtype='<f8')
    verts = np.zeros(n, dtype=vt)
    verts['x'], verts['y'], verts['z'] = i, -0.5 * i, 2 * i
    k = np.arange(m, dtype='<u8')
    w = objs.create_group('wide')
    w.attrs['Name'] = 'Wide'
    w.attrs['ID'] = 'wide'
    w.create_dataset('Vertices', data=verts, chunks=(100003,))
    w.create_dataset('Cells', data=np.stack([k, (k * 5 + 1) % n, (k * 11 + 2) % n], axis=1), chunks=(70001, 3))
    w.create_group('Data')
    hashed = (np.arange(n, dtype='<u8') * 2654435761 % 2 ** 32).astype('<f8') / 7.0
    item(w, 'p', 'p', 'Vertex', hashed, chunks=(n,), compression='gzip')
    item(w, 'q', 'q', 'Cell', (np.arange(m) * 3 - 7).astype('<i4'), chunks=(40000,), compression='gzip')

with h5py.File(os.path.join(out, 'nodata.geoh5'), 'w') as f:
    obj(tree(f), 'p', 'No data', [(0, 0, 0)], data=False)

with h5py.File(os.path.join(out, 'hostile.geoh5'), 'w') as f:
    objs = tree(f)
    g = objs.create_group('vertices')
    g.attrs['Name'] = 'Unwritten vertices'
    g.attrs['ID'] = 'vertices'
    g.create_dataset('Vertices', shape=(2 ** 28,), chunks=(1024,), dtype=vt)
    g.create_group('Data')
    g = obj(objs, 'cells', 'Unwritten cells', [(0, 0, 0)] * 3)
    g.create_dataset('Cells', shape=(2 ** 28, 3), chunks=(1024, 3), dtype='<u8')
    g = obj(objs, 'values', 'Unwritten values', [(0, 0, 0)] * 4)
    e = g['Data'].create_group('v')
    e.attrs['ID'] = 'v'
    e.attrs['Name'] = 'v'
    e.attrs['Association'] = 'Vertex'
    e.create_dataset('Data', shape=(4,), chunks=(4,), dtype='<f8')
    g = obj(objs, 'names', 'x', [(0, 0, 0)])
    g.attrs['Name'] = np.array(['one', 'two', 'three'], dtype=h5py.string_dtype())
    g = obj(objs, 'fixed', 'x', [(0, 0, 0)])
    g.attrs.create('Name', np.bytes_('fixed'), dtype='S5')
)PY";

/// Writes the fixtures into `dir`; false when python3 or h5py fail.
inline bool make_geoh5_fixtures(const kyr_testing::TempDir& dir) {
  kyr_testing::write_file(dir / "make.py", kScript);
  // The distribution's interpreter has the distribution's h5py.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string cmd = python + " '" + (dir / "make.py").string() + "' '" + dir.path().string() + "' > '" +
                          (dir / "make.log").string() + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

} // namespace kyr_parsers::geoh5::testing
