#!/usr/bin/env python3
# Writes the seed inputs of the netCDF fuzz target. Its bytes are choices (netcdf_fuzz.cpp): every
# byte string is a file, and random ones choose each CF attribute of a data variable (packing,
# fill and missing values, valid ranges, _Unsigned) and of a coordinate (axis, positive,
# standard_name, bounds) about every other time, so that the decoding is fuzzed from the start.
# Fixed seeds: the same files on every run.
import os, random

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'kyr_parsers_netcdf_fuzz')
os.makedirs(here, exist_ok=True)
for n in range(12):
    r = random.Random(1000 + n)
    data = bytearray(r.randrange(256) for _ in range(512))
    # The first byte: a classic file or a netCDF-4 one, in turn; the second: no axis of 2^n values.
    data[0] = n % 2
    data[1] = 3
    with open(os.path.join(here, f'cf{n:02}.bin'), 'wb') as f:
        f.write(bytes(data))
