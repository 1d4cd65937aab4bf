#!/usr/bin/env python3
"""The peer of bench/resqml_write_bench.cpp: h5py writes the arrays of the RESQML writer's
benchmark packages (a 256^3 voxet's node coordinates and float64 values, or 10^6 points) into a
new HDF5 file, contiguous and unfiltered like the writer's datasets. The arrays are made first;
prints the seconds from creating the file to closing it."""

import sys
import time

import h5py
import numpy as np


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "voxet":
        n = 256
        k, j, i = np.meshgrid(np.arange(n + 1.0), np.arange(n + 1.0), np.arange(n + 1.0), indexing="ij")
        points = np.stack([i, j, k], axis=-1)
        values = np.arange(n * n * n, dtype=np.float64).reshape(n, n, n) * 0.25
        values.reshape(-1)[::97] = np.nan
        arrays = {"Points": points, "values_patch0": values}
    else:
        count = 1_000_000
        idx = np.arange(count, dtype=np.float64)
        arrays = {"points_patch0": np.stack([idx, (idx % 1000) * 0.5, -(idx % 977)], axis=-1)}
    start = time.perf_counter()
    with h5py.File(path, "w") as f:
        group = f.create_group("RESQML").create_group("00000000-0000-4000-8000-000000000001")
        for name, a in arrays.items():
            group.create_dataset(name, data=a)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
