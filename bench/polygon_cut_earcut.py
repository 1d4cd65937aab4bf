#!/usr/bin/env python3
"""The peer of bench/polygon_cut_bench.cpp: earcut (python3-mapbox-earcut) cuts the ring the
benchmark wrote, little-endian float64 x, y pairs, the ring not closed. Loading is not timed; the
cut is run `runs` times (each time repeated for small rings). Prints one line: the best seconds of one cut, the triangles made, the
area they cover (each triangle's area counted positive), the ring's own area, and how many
triangles turn against the ring."""

import sys
import time

import mapbox_earcut
import numpy as np


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    corners = np.fromfile(path, dtype="<f8").reshape(-1, 2)
    ends = np.array([len(corners)], dtype=np.uint32)
    # A small ring takes microseconds: each timing runs the cut enough times to last about a
    # millisecond, and counts one cut as its share.
    start = time.perf_counter()
    indices = mapbox_earcut.triangulate_float64(corners, ends)
    once = max(time.perf_counter() - start, 1e-7)
    repeat = max(1, min(10000, int(1e-3 / once)))
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        for _ in range(repeat):
            indices = mapbox_earcut.triangulate_float64(corners, ends)
        best = min(best, (time.perf_counter() - start) / repeat)
    t = corners[indices.reshape(-1, 3).astype(np.int64)]
    twice = (t[:, 1, 0] - t[:, 0, 0]) * (t[:, 2, 1] - t[:, 0, 1]) - (t[:, 2, 0] - t[:, 0, 0]) * (t[:, 1, 1] - t[:, 0, 1])
    x, y = corners[:, 0], corners[:, 1]
    ring = 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(np.roll(x, -1), y))
    sign = 1.0 if ring >= 0 else -1.0
    print(best, len(t), 0.5 * float(np.abs(twice).sum()), abs(ring), int((sign * twice < 0).sum()))


if __name__ == "__main__":
    main()
