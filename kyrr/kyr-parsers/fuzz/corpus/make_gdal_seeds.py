#!/usr/bin/env python3
# Writes the seed inputs of the GDAL-based fuzz targets (see gdal_fuzz.hpp): shapefiles and
# GeoPackages that ogr2ogr makes here from small GeoJSON features, each behind its option byte
# (shapefiles as their .shp, .shx and .dbf with 16-bit lengths before the first two).
import json, os, sqlite3, struct, subprocess, tempfile

here = os.path.dirname(os.path.abspath(__file__))

def feature(geometry, **props):
    return {"type": "Feature", "properties": props, "geometry": geometry}

points = [feature({"type": "Point", "coordinates": [1.5, 2.0, 3.0]}, NAME="a", COLOR="#ff0000", H=1.25, N=3,
                  DATE="01.02.2020 10:11:12"),
          feature({"type": "Point", "coordinates": [4.0, 5.0, 6.5]}, NAME="b", COLOR="#00ff00", H=-2.0, N=4,
                  DATE="02.02.2020 10:11:12")]
lines = [feature({"type": "LineString", "coordinates": [[0, 0, 1], [1, 0, 2], [1, 1, 3]]}, NAME="a", V=7),
         feature({"type": "MultiLineString", "coordinates": [[[0, 0, 0], [2, 2, 2]], [[3, 3, 3], [4, 4, 4]]]},
                 NAME="b", V=8)]
polygons = [feature({"type": "Polygon", "coordinates": [[[0, 0, 0], [4, 0, 0], [4, 4, 1], [0, 0, 0]]]}, NAME="a")]
multipoints = [feature({"type": "MultiPoint", "coordinates": [[0, 0, 0], [1, 2, 3], [4, 5, 6]]}, NAME="a", K="x")]

def shapefile(features):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.geojson")
        with open(src, "w") as f:
            json.dump({"type": "FeatureCollection", "features": features}, f)
        subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", os.path.join(d, "f.shp"), src], check=True)
        shp, shx, dbf = (open(os.path.join(d, "f." + e), "rb").read() for e in ("shp", "shx", "dbf"))
    return struct.pack("<H", len(shp)) + shp + struct.pack("<H", len(shx)) + shx + dbf

def geopackage(features, srs=None):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.geojson")
        with open(src, "w") as f:
            json.dump({"type": "FeatureCollection", "features": features}, f)
        path = os.path.join(d, "f.gpkg")
        subprocess.run(["ogr2ogr", "-f", "GPKG", "-lco", "SPATIAL_INDEX=NO", "-nln", "layer"] +
                       (["-a_srs", srs] if srs else []) + [path, src], check=True)
        # The smallest pages SQLite allows, so that the seed stays small.
        db = sqlite3.connect(path)
        db.execute("PRAGMA page_size=512")
        db.execute("VACUUM")
        db.close()
        return open(path, "rb").read()

seeds = {
    "kyr_parsers_shp_fuzz": {"points": (0, points), "points-named": (3, points), "lines": (8, lines),
                             "polygon": (0, polygons), "multipoint": (1, multipoints)},
    "kyr_parsers_shpcollection_fuzz": {"lines": (0, lines), "points": (52, points), "polygon": (0, polygons)},
    "kyr_parsers_shppointcloud_fuzz": {"points": (0, points), "multipoint": (4, multipoints), "lines": (0, lines)},
}
for target, files in seeds.items():
    os.makedirs(os.path.join(here, target), exist_ok=True)
    for name, (option, features) in files.items():
        with open(os.path.join(here, target, name), "wb") as f:
            f.write(bytes([option]) + shapefile(features))
# Beside the EPSG:4326 of the others: an SRS of the file's own (its definition text alone names
# it) and a 3D one (stored with a WKT2 definition too).
tmerc = "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m"
gpkg = {"points": (0, points, None), "lines-named": (3, lines, None), "polygon": (52, polygons, None),
        "points-own-srs": (4, points, tmerc), "points-3d-srs": (0, points, "EPSG:4979")}
os.makedirs(os.path.join(here, "kyr_parsers_gpkg_fuzz"), exist_ok=True)
for name, (option, features, srs) in gpkg.items():
    with open(os.path.join(here, "kyr_parsers_gpkg_fuzz", name), "wb") as f:
        f.write(bytes([option]) + geopackage(features, srs))
