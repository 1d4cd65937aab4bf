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


def blosc_block(payload):
    """A Blosc block that stores `payload` as it is (version 2, flag 'copied', 1-byte items)."""
    return struct.pack('<BBBBIII', 2, 1, 0x02, 1, len(payload), len(payload), len(payload) + 16) + payload


def geoh5(name, chunked=False, contiguous_text=True, n=200, libver='earliest', maxshape=None, blosc_text=False,
          numbers=0):
    path = os.path.join(out, name)
    with h5py.File(path, 'w', libver=libver) as f:
        ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
        for k in range(numbers):  # numbers before the texts, all in the group's header
            ws.attrs['n%d' % k] = np.int32(k)
        ws.attrs['ID'] = 'ws'
        g = ws.create_group('Objects').create_group('pts')
        g.attrs['Name'] = 'Points'
        g.attrs['ID'] = 'pts'
        verts = np.zeros(n, dtype=vt)
        verts['x'] = np.arange(n)
        g.create_dataset('Vertices', data=verts, chunks=(chunked if chunked is not True else 1,) if chunked else None,
                         maxshape=maxshape)
        e = g.create_group('Data').create_group('label')
        e.attrs['ID'] = 'label'
        e.attrs['Name'] = 'label'
        e.attrs['Association'] = 'Vertex'
        texts = np.array(['t%d' % i for i in range(n)], dtype=object)
        if not blosc_text:
            e.create_dataset('Data', data=texts, dtype=h5py.string_dtype())
        else:
            # One chunk of the texts' heap references as a stored (not compressed) Blosc block:
            # the references of an honest copy outside the workspace, written past the filter.
            source = f.create_dataset('texts', data=texts, dtype=h5py.string_dtype())
            f.flush()
            with open(path, 'rb') as raw:
                raw.seek(source.id.get_offset())
                refs = raw.read(16 * n)
            d = e.create_dataset('Data', shape=(n,), dtype=h5py.string_dtype(), chunks=(n,), compression=32001,
                                 compression_opts=(2, 2, 16, 16 * n, 0, 0, 0))
            d.id.write_direct_chunk((0,), blosc_block(refs), filter_mask=0)
        text = g['Data/label/Data']
        return path, g['Vertices'].id.get_offset(), text.id.get_offset() if not blosc_text else None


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


def tree_root(data):
    """The first chunk B-tree node above the leaves: its place, the bytes of a key, its entries."""
    at = data.find(b'TREE\x01\x01')
    assert at >= 0
    entries = struct.unpack_from('<H', data, at + 6)[0]
    assert entries >= 2
    for rank in range(1, 8):  # a chunk key's offsets end with a zero one (the element's)
        key = 8 + 8 * (rank + 1)
        child = struct.unpack_from('<Q', data, at + 24 + key)[0]
        if child < len(data) and data[child:child + 4] == b'TREE':
            return at, key, entries
    assert False


def leaf_named_twice(data):
    """Names the root's first leaf again as its second child: every level right, one leaf twice."""
    at, key, _ = tree_root(data)
    first = struct.unpack_from('<Q', data, at + 24 + key)[0]
    put(data, at + 24 + key + (key + 8), '<Q', first)


def leaf_above_its_level(data):
    """Makes the root's first leaf claim level 1 where its parent, at level 1, gives its children 0."""
    at, key, _ = tree_root(data)
    first = struct.unpack_from('<Q', data, at + 24 + key)[0]
    assert data[first:first + 6] == b'TREE\x01\x00'
    data[first + 5] = 1


def leaf_of_another_kind(data):
    """Points the root's first child at a B-tree node of a group (a node, at level 0, of the
    wrong kind)."""
    at, key, _ = tree_root(data)
    group = data.find(b'TREE\x00\x00')
    assert group >= 0
    put(data, at + 24 + key, '<Q', group)


def fixed_array_entry_twice(data, page=0):
    """Makes a fixed array's entry name the chunk of the entry before it (in the given page of a
    paged array)."""
    at = data.find(b'FADB')
    assert at >= 0 and data.find(b'FADB', at + 1) < 0
    header = struct.unpack_from('<Q', data, at + 6)[0]
    assert data[header:header + 4] == b'FAHD' and data[header + 5] == 0 and data[header + 6] == 8
    page_bits = data[header + 7]
    entries = struct.unpack_from('<Q', data, header + 8)[0]
    per_page = 1 << page_bits
    if entries > per_page:
        pages = (entries + per_page - 1) // per_page
        first = at + 6 + 8 + (pages + 7) // 8 + 4 + page * (per_page * 8 + 4)
    else:
        assert page == 0
        first = at + 6 + 8
    put(data, first + 8, '<Q', struct.unpack_from('<Q', data, first)[0])


def fewer_vertices(data):
    """Cuts the chunked vertices' extent (dataspace version 1: version, rank, flags, 5 reserved,
    extents, largest extents) from 200 to 10, leaving their 200 chunks in the index."""
    stored = bytes([1, 1, 1, 0, 0, 0, 0, 0]) + struct.pack('<QQ', 200, 200)
    at = data.find(stored)
    while at >= 0 and data.find(b'x' + b'\x00' * 7, at, at + 200) < 0:  # the vertices' type follows
        at = data.find(stored, at + 1)
    assert at >= 0
    put(data, at + 8, '<QQ', 10, 10)


def extensible_block_twice(data):
    """Makes the extensible array's index block name its first data block again as its second."""
    at = data.find(b'EAIB')
    assert at >= 0 and data.find(b'EAIB', at + 1) < 0
    header = struct.unpack_from('<Q', data, at + 6)[0]
    assert data[header:header + 4] == b'EAHD' and data[header + 6] == 8
    entries = data[header + 8]
    first = at + 6 + 8 + entries * 8  # after the index block's own entries, the data blocks' addresses
    put(data, first + 8, '<Q', struct.unpack_from('<Q', data, first)[0])


def v2_tree_child_twice(data):
    """Makes the version 2 B-tree's root name its first child again as its second."""
    header = data.find(b'BTHD')
    assert header >= 0 and data.find(b'BTHD', header + 1) < 0
    record, depth = struct.unpack_from('<HH', data, header + 10)
    assert depth == 1
    root, records = struct.unpack_from('<QH', data, header + 16)
    assert data[root:root + 4] == b'BTIN'
    pointer = 8 + 1  # an address, and a leaf's count of records in one byte
    first = root + 6 + records * record
    data[first + pointer:first + pointer + 8] = data[first:first + 8]


def member_offset(offset):
    """Moves the member z of the vertices' compound type (v1: name padded to 8, offset) to
    `offset`."""
    def edit(data):
        stored = b'z' + b'\x00' * 7 + struct.pack('<I', 16)
        at = data.find(stored)
        assert at >= 0 and data.find(stored, at + 1) < 0
        put(data, at + 8, '<I', offset)
    return edit


def blosc_text_index(data):
    """Points the first text of the stored Blosc block at global heap object 0xfffffff0."""
    at = data.find(blosc_block(b'')[:4])
    assert at >= 0
    # After the block's 16-byte header each text's (length: 4, collection address: 8, index: 4).
    put(data, at + 16 + 12, '<I', 0xfffffff0)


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
path, _, _ = geoh5('numbers.geoh5', numbers=100)
spoil(path, 'numbers_heap_size.geoh5', lambda d: put(d, first_heap_object(d) + 8, '<Q', 1 << 40))

path, _, _ = geoh5('chunked.geoh5', chunked=True)
spoil(path, 'self_tree.geoh5', self_referencing_tree)

path = netcdf('strings.nc')
spoil(path, 'heap_size.nc', lambda d: put(d, first_heap_object(d) + 8, '<Q', 1 << 40))
spoil(path, 'heap_index.nc', lambda d: put(d, first_heap_object(d), '<H', 0xfff0))
# The first object of the heap made free space of no bytes: HDF5's walk over the heap's objects
# stays on it; and an object whose size, aligned, makes its step round to no bytes.
spoil(path, 'heap_loop.nc', lambda d: (put(d, first_heap_object(d), '<H', 0), put(d, first_heap_object(d) + 8, '<Q', 0)))
spoil(path, 'heap_wrap.nc', lambda d: put(d, first_heap_object(d) + 8, '<Q', (1 << 64) - 16))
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

# Chunk indexes: a root naming one leaf twice, a child of another kind of node.
path, _, _ = geoh5('chunked.geoh5', chunked=True)
spoil(path, 'leaf_twice.geoh5', leaf_named_twice)
spoil(path, 'leaf_kind.geoh5', leaf_of_another_kind)
spoil(path, 'leaf_level.geoh5', leaf_above_its_level)
spoil(path, 'past_grid.geoh5', fewer_vertices)
# Layout version 4 (h5py's libver 'latest'): fixed arrays (paged past 1,024 chunks), one chunk,
# an extensible array (one unlimited dimension) and a version 2 B-tree (two), each honest and
# with a node or chunk named twice.
path, _, _ = geoh5('fixed.geoh5', chunked=True, libver='latest')
spoil(path, 'fixed_twice.geoh5', fixed_array_entry_twice)
path, _, _ = geoh5('paged.geoh5', chunked=True, n=3000, libver='latest')
spoil(path, 'paged_twice.geoh5', lambda d: fixed_array_entry_twice(d, page=1))
geoh5('single.geoh5', chunked=200, libver='latest')
path, _, _ = geoh5('extensible.geoh5', chunked=True, libver='latest', maxshape=(None,))
spoil(path, 'extensible_twice.geoh5', extensible_block_twice)
for name in ('bt2', 'bt2_twice'):
    path = os.path.join(out, name + '.h5')
    if name == 'bt2':
        with h5py.File(path, 'w', libver='latest') as f:
            f.create_dataset('/points/xyz', data=np.arange(600, dtype='<f8').reshape(200, 3), chunks=(1, 3),
                             maxshape=(None, None))
    else:
        spoil(os.path.join(out, 'bt2.h5'), name + '.h5', v2_tree_child_twice)
    m.package(os.path.join(out, name + '.epc'), name + '.h5', [
        ("EpcExternalPartReference", m.HDF, m.hdf_proxy_part(), []),
        ("LocalDepth3dCrs", m.CRS_DOWN, m.crs(m.CRS_DOWN, "LocalDepth3dCrs", True, 23031), []),
        ("PointSetRepresentation", m.POINTS, m.point_set(m.POINTS, "Pts", m.CRS_DOWN, m.explicit("/points/xyz")),
         [m.CRS_DOWN, m.HDF]),
    ])
# Every kind HDF5 1.10 writes, with filters and without, for the walk against HDF5's own answers.
with h5py.File(os.path.join(out, 'kinds.h5'), 'w', libver='latest') as f:
    f.create_dataset('fixed', data=np.arange(600.0).reshape(200, 3), chunks=(10, 3))
    f.create_dataset('paged', data=np.arange(3000.0), chunks=(1,))
    f.create_dataset('fixed_gz', data=np.arange(600.0).reshape(200, 3), chunks=(10, 3), compression='gzip')
    f.create_dataset('paged_gz', data=np.arange(3000.0), chunks=(2,), compression='gzip')
    f.create_dataset('single', data=np.arange(600.0).reshape(200, 3), chunks=(200, 3))
    f.create_dataset('single_gz', data=np.arange(600.0).reshape(200, 3), chunks=(200, 3), compression='gzip')
    f.create_dataset('larger', data=np.arange(600.0).reshape(200, 3), chunks=(10, 3), maxshape=(400, 3))
    f.create_dataset('sparse', shape=(100, 100), chunks=(10, 10), dtype='f8')[0:10, 50:60] = 1
    f.create_dataset('extensible', data=np.arange(30000.0), chunks=(1,), maxshape=(None,))
    # Past 131,056 entries the data blocks of super blocks hold more than a page (1,024 entries).
    d = f.create_dataset('extensible_paged', shape=(140000,), chunks=(1,), maxshape=(None,), dtype='i1')
    d[:] = 1
    d[133000:134500] = 0  # written, still allocated; its pages' first ones hold chunks
    f.create_dataset('extensible_paged_sparse', shape=(140000,), chunks=(1,), maxshape=(None,), dtype='i1')[139000:139010] = 1
    f.create_dataset('extensible_gz', data=np.arange(5000.0), chunks=(2,), maxshape=(None,), compression='gzip')
    f.create_dataset('extensible_second', data=np.arange(600.0).reshape(3, 200), chunks=(3, 10), maxshape=(3, None))
    f.create_dataset('extensible_sparse', shape=(1000,), chunks=(10,), maxshape=(None,), dtype='f8')[500:520] = 1
    f.create_dataset('v2_tree', data=np.arange(20000.0).reshape(200, 100), chunks=(1, 1), maxshape=(None, None))
    f.create_dataset('v2_tree_gz', data=np.arange(20000.0).reshape(200, 100), chunks=(1, 2), maxshape=(None, None),
                     compression='gzip')
    f.create_dataset('v2_tree_3d', data=np.arange(8000.0).reshape(20, 20, 20), chunks=(2, 2, 2), maxshape=(None, 20, None))
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((10, 3))
    dcpl.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
    d = h5py.h5d.create(f.id, b'implicit', h5py.h5t.IEEE_F64LE, h5py.h5s.create_simple((200, 3)), dcpl=dcpl)
    d.write(h5py.h5s.ALL, h5py.h5s.ALL, np.arange(600.0).reshape(200, 3))

# Datatypes: the vertices' member z moved past its record (contiguous and chunked).
for name, chunked in (('z_offset.geoh5', False), ('z_offset_chunked.geoh5', True)):
    path, _, _ = geoh5('zsource.geoh5', chunked=chunked)
    spoil(path, name, member_offset(0x7fffffff))
spoil(path, 'z_64k.geoh5', member_offset(65536))
# Starting inside its record of 24 bytes, running 4 bytes past its end.
spoil(path, 'z_straddle.geoh5', member_offset(20))

# Texts behind Blosc, whose first names a heap object past the heap.
path, _, _ = geoh5('blosc_text.geoh5', blosc_text=True)
spoil(path, 'blosc_heap_index.geoh5', blosc_text_index)

# netCDF-3 whose global attribute claims 1.5 GiB: its opening fails for memory under the limits.
path = os.path.join(out, 'classic.nc')
with netCDF4.Dataset(path, 'w', format='NETCDF3_CLASSIC') as f:
    f.title = 'abcdefgh'
    f.createDimension('x', 4)
    f.createVariable('x', 'f8', ('x',))[:] = np.arange(4.0)
def huge_attribute(d):
    at = d.find(b'title')
    assert at >= 0 and struct.unpack_from('>I', d, at + 8)[0] == 2  # NC_CHAR
    put(d, at + 12, '>I', 0x60000000)
spoil(path, 'attribute_size.nc', huge_attribute)

# Honest classic files of each version (CDF-1, CDF-2, CDF-5): a grid over (z, y, x) beside
# values along the record dimension, written without fill (netCDF-C pads what was not written),
# the record variables of different sizes; their headers are checked before netCDF-C opens them.
for name, fmt in (('grid_cdf1.nc', 'NETCDF3_CLASSIC'), ('grid_cdf2.nc', 'NETCDF3_64BIT_OFFSET'),
                  ('grid_cdf5.nc', 'NETCDF3_64BIT_DATA')):
    with netCDF4.Dataset(os.path.join(out, name), 'w', format=fmt) as f:
        f.set_fill_off()
        f.title = 'grid'
        f.createDimension('t', None)
        for k, n in zip('xyz', (4, 3, 2)):
            f.createDimension(k, n)
            f.createVariable(k, 'f8', (k,))[:] = np.arange(n, dtype='f8')
        f.createVariable('d', 'f4', ('z', 'y', 'x'))[:] = np.arange(24, dtype='f4').reshape(2, 3, 4)
        f.createVariable('unwritten', 'f8', ('z', 'y', 'x'))
        f.createVariable('t', 'f8', ('t',))[:] = np.arange(3.0)
        f.createVariable('s', 'i1', ('t', 'x'))[:] = np.arange(12, dtype='i1').reshape(3, 4)

# Hard links among groups that close a cycle (/a/b/up is /a, /a/b/top the root) around a dataset:
# an honest file, which h5py walks by visiting each object once.
with h5py.File(os.path.join(out, 'cycle.h5'), 'w') as f:
    b = f.create_group('a/b')
    b['up'] = f['a']
    b['top'] = f
    b['values'] = np.arange(6.0)
    reached = []
    f.visit(reached.append)
    assert reached == ['a', 'a/b', 'a/b/values'], reached
