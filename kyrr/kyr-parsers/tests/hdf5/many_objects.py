# Writes honest HDF5 files of many objects into the folder given: attributes.h5, one dataset with
# 100,000 attributes (dense attribute storage, as HDF5 1.10 keeps more than 8), and groups.h5,
# 300,000 groups in the root group of one small attribute each. The low-level API of h5py keeps
# the writing short.
import os, sys
import numpy as np
import h5py

out = sys.argv[1]


def create(name):
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST)
    return h5py.h5f.create(os.path.join(out, name).encode(), h5py.h5f.ACC_TRUNC, fapl=fapl)


scalar = h5py.h5s.create(h5py.h5s.SCALAR)

f = create('attributes.h5')
d = h5py.h5d.create(f, b'd', h5py.h5t.IEEE_F64LE, h5py.h5s.create_simple((4,)))
for i in range(100000):
    h5py.h5a.create(d, b'a%d' % i, h5py.h5t.STD_I32LE, scalar).write(np.array(i, dtype='<i4'))
d.close()
f.close()

f = create('groups.h5')
one = np.ones((), dtype='i1')
for i in range(300000):
    h5py.h5a.create(h5py.h5g.create(f, b'g%d' % i), b'a', h5py.h5t.STD_I8LE, scalar).write(one)
f.close()
