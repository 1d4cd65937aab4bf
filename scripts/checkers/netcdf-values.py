#!/usr/bin/python3
"""Reads one variable of a netCDF file with python3-netcdf4 and with python3-xarray (CF
decoding) and prints its values in file order, one per line, "missing" for a missing value.
Exits 0 when both libraries read the same values and the same missing positions, 1 when they
differ or the variable is absent, 2 when a library is missing."""
import math
import sys

try:
    import netCDF4
    import numpy
    import xarray
except ImportError as e:
    print(f"python3-netcdf4 or python3-xarray is not installed (run scripts/install-deps): {e}")
    sys.exit(2)

path, name = sys.argv[1], sys.argv[2]
with netCDF4.Dataset(path) as ds:
    if name not in ds.variables:
        print(f"no variable {name}")
        sys.exit(1)
    raw = numpy.ma.masked_array(ds.variables[name][:]).ravel()
    by_netcdf4 = [None if m else v for v, m in zip(raw.data.tolist(), numpy.ma.getmaskarray(raw).tolist())]
with xarray.open_dataset(path, mask_and_scale=True, decode_times=False) as ds:
    values = ds[name].values.ravel().tolist()
    by_xarray = [None if isinstance(v, float) and math.isnan(v) else v for v in values]

def same(a, b):
    if a is None or b is None:
        return a is None and b is None
    return float(a) == float(b)

if len(by_netcdf4) != len(by_xarray) or not all(same(a, b) for a, b in zip(by_netcdf4, by_xarray)):
    print("netCDF4 and xarray disagree")
    print("netCDF4:", by_netcdf4)
    print("xarray: ", by_xarray)
    sys.exit(1)
for v in by_netcdf4:
    print("missing" if v is None else repr(v))
sys.exit(0)
