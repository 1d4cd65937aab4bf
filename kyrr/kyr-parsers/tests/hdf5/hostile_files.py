# Writes honest geoh5, netCDF-4 and RESQML companion files with h5py and netCDF4 into the folder
# given first, and copies of them whose bytes are rewritten where HDF5 and netCDF-C trust them
# (hostile_files_test.cpp lists them). The RESQML fixture scripts' folder is given second.
import os, struct, sys
import numpy as np
import h5py
import netCDF4

out, fixtures = sys.argv[1], sys.argv[2]
sys.path.insert(0, fixtures)
import make_reader_fixtures as m

vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])


def geoh5(name, chunked=False, contiguous_text=True, n=200):
    path = os.path.join(out, name)
    with h5py.File(path, 'w') as f:
        ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
        ws.attrs['ID'] = 'ws'
        g = ws.create_group('Objects').create_group('pts')
        g.attrs['Name'] = 'Points'
        g.attrs['ID'] = 'pts'
        verts = np.zeros(n, dtype=vt)
        verts['x'] = np.arange(n)
        g.create_dataset('Vertices', data=verts, chunks=(1,) if chunked else None)
        e = g.create_group('Data').create_group('label')
        e.attrs['ID'] = 'label'
        e.attrs['Name'] = 'label'
        e.attrs['Association'] = 'Vertex'
        e.create_dataset('Data', data=np.array(['t%d' % i for i in range(n)], dtype=object),
                         dtype=h5py.string_dtype())
        return path, g['Vertices'].id.get_offset(), g['Data/label/Data'].id.get_offset()


def netcdf(name, chunked=False):
    path = os.path.join(out, name)
    with netCDF4.Dataset(path, 'w', format='NETCDF4') as f:
        f.title = 'grid'
        f.setncattr_string('history', 'made for a test')
        for k, n in zip('xyz', (8, 8, 8)):
            f.createDimension(k, n)
            f.createVariable(k, 'f8', (k,))[:] = np.arange(n, dtype='f8')
        d = f.createVariable('d', 'f8', ('x', 'y', 'z'), chunksizes=(1, 1, 2) if chunked else None,
                             contiguous=not chunked)
        d[:] = np.arange(512, dtype='f8').reshape(8, 8, 8)
    return path


def companion(name):
    path = os.path.join(out, name + '.h5')
    with h5py.File(path, 'w') as f:
        f.create_dataset('/points/xyz', data=np.arange(600, dtype='<f8').reshape(200, 3), chunks=(1, 3))
    m.package(os.path.join(out, name + '.epc'), name + '.h5', [
        ("EpcExternalPartReference", m.HDF, m.hdf_proxy_part(), []),
        ("LocalDepth3dCrs", m.CRS_DOWN, m.crs(m.CRS_DOWN, "LocalDepth3dCrs", True, 23031), []),
        ("PointSetRepresentation", m.POINTS, m.point_set(m.POINTS, "Pts", m.CRS_DOWN, m.explicit("/points/xyz")),
         [m.CRS_DOWN, m.HDF]),
    ])
    return path


def spoil(path, copy, edit):
    data = bytearray(open(path, 'rb').read())
    edit(data)
    open(os.path.join(out, copy), 'wb').write(data)


def put(data, at, fmt, *values):
    data[at:at + struct.calcsize(fmt)] = struct.pack(fmt, *values)


def first_heap_object(data, k=0):
    """The place of the k-th global heap collection's first object (index, refs, size)."""
    at = -1
    for _ in range(k + 1):
        at = data.find(b'GCOL', at + 1)
        assert at >= 0
    return at + 16


def self_referencing_tree(data):
    """Points the first child of a chunk B-tree node above the leaves back at that node."""
    at = data.find(b'TREE\x01\x01')
    assert at >= 0
    entries = struct.unpack_from('<H', data, at + 6)[0]
    assert entries >= 2
    # After the header (8 bytes, two sibling addresses) a key (chunk size, mask, offsets).
    rank = 1
    while True:  # a chunk key's offsets end with a zero one (the element's)
        key = 8 + 8 * (rank + 1)
        child = struct.unpack_from('<Q', data, at + 24 + key)[0]
        if child < len(data) and data[child:child + 4] == b'TREE':
            break
        rank += 1
        assert rank < 8
    put(data, at + 24 + key, '<Q', at)


path, vertices, labels = geoh5('text.geoh5')
# A variable-length text is (length: 4 bytes, heap collection: 8, object index: 4).
spoil(path, 'heap_index.geoh5', lambda d: put(d, labels + 12, '<I', 0xfffffff0))
spoil(path, 'vlen_length.geoh5', lambda d: put(d, labels, '<I', 0x7fffffff))
spoil(path, 'heap_size.geoh5', lambda d: put(d, first_heap_object(d) + 8, '<Q', 1 << 40))
size = os.path.getsize(path)
def past_end(d):
    stored = struct.pack('<QQ', vertices, 200 * 24)
    at = d.find(stored)
    assert at >= 0 and d.find(stored, at + 1) < 0
    put(d, at, '<Q', size - 100)
spoil(path, 'past_end.geoh5', past_end)

path, _, _ = geoh5('chunked.geoh5', chunked=True)
spoil(path, 'self_tree.geoh5', self_referencing_tree)

path = netcdf('strings.nc')
spoil(path, 'heap_size.nc', lambda d: put(d, first_heap_object(d) + 8, '<Q', 1 << 40))
spoil(path, 'heap_index.nc', lambda d: put(d, first_heap_object(d), '<H', 0xfff0))
path = netcdf('chunked.nc', chunked=True)
spoil(path, 'self_tree.nc', self_referencing_tree)

path = companion('points')
spoil(path, 'self_tree.h5', self_referencing_tree)
m.package(os.path.join(out, 'self_tree.epc'), 'self_tree.h5', [
    ("EpcExternalPartReference", m.HDF, m.hdf_proxy_part(), []),
    ("LocalDepth3dCrs", m.CRS_DOWN, m.crs(m.CRS_DOWN, "LocalDepth3dCrs", True, 23031), []),
    ("PointSetRepresentation", m.POINTS, m.point_set(m.POINTS, "Pts", m.CRS_DOWN, m.explicit("/points/xyz")),
     [m.CRS_DOWN, m.HDF]),
])
