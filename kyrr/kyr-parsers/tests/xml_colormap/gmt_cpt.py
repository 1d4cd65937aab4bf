#!/usr/bin/python3
"""Colour palette tables made by GMT and the colours GMT gives them.

  gmt_cpt.py make DIR        writes the cases into DIR: for each case NAME.cpt (the table),
                             NAME.z (the values to look up, one a line, "NaN" among them) and
                             NAME.gmt (for each value: "z r g b", GMT's colour of it in bytes)
  gmt_cpt.py dump CPT ZFILE  prints "z r g b" for each value of ZFILE, as GMT colours it with CPT

How GMT is asked for the colour of a value: the values are laid out as one row of a grid
(xyz2grd, two identical rows, node registration) and the grid is drawn with grdimage -C<table>
-A<file>.ppm, which writes one pixel per node without any resampling; the pixel is GMT's colour
of that value, rounded to bytes, with the B, F and N colours for values below, above and missing.
GMT keeps grid values as 32-bit floats, so every boundary of the cases is a binary fraction that
a 32-bit float holds exactly (a value on a boundary stays on it).

Values looked up: every boundary, the middle and a quarter into each slice, and where the table
sets B and F lines (and is not cyclic: there the highest boundary is left out too), one value well below and one well above the range (below
the lowest boundary by more than one unit: the reader places the background one unit below the
lowest boundary), and NaN where the table sets an N line. Categorical tables are looked up at
their numeric keys only (GMT gives no colour between keys).
"""

import os
import subprocess
import sys
import tempfile


# GMT keeps a gmt.history in the folder it runs in: it runs in a folder of its own.
WORK = tempfile.TemporaryDirectory(prefix="gmt-cpt-work-")


def gmt(*args, stdin=None):
    r = subprocess.run(["gmt", *args], input=stdin, capture_output=True, text=True, check=False, cwd=WORK.name)
    if r.returncode != 0:
        raise SystemExit("gmt %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout


# name -> makecpt arguments, or the table's text
MADE = {
    "continuous": ["-Cjet", "-T-5/5"],
    "discrete_steps": ["-Cviridis", "-T0/100/10"],
    "discrete_no_interpolation": ["-Chaxby", "-T0/8/1", "-W"],
    "cyclic": ["-Chaxby", "-T0/8/1", "-Ww"],
    "categorical": ["-Ccategorical", "-T1/5/1", "-F+c"],
    "categorical_labels": ["-Ccategorical", "-T1/3/1", "-F+cA,B,C"],
    "hinge": ["-Cpolar+h0", "-T-10/30"],
    "relief_hinge": ["-Crelief", "-T-4000/2000"],
    "hsv_colours": ["-Crainbow", "-T0/10/2", "-Fh"],
    "named_colours": ["-Cred,green,blue", "-T0/3/1", "-FR"],
    "cmyk_colours": ["-Cjet", "-T0/5e-1/1.25e-1", "-Fc"],
    "slash_fractions": ["-Cgeo", "-T-2000/3000/1000"],
}

WRITTEN = {
    # Plain integer colours, comments, B/F/N lines, negative and fractional values.
    "plain_bfn": """# A table written by hand
# COLOR_MODEL = RGB
-2.5 0 0 255 -0.75 0 255 255
-0.75 0 255 255 0.5 255 255 0
0.5 255 255 0 3.25 255 0 0
B 10 20 30
F 200 210 220
N 128 128 128
""",
    # Values in scientific notation; a step at 2.5e-1 (two colours at one value).
    "scientific": """# COLOR_MODEL = RGB
-1.25e-1 0 0 0 2.5e-1 100 100 100
2.5e-1 255 0 0 1.5E+0 0 0 255
B 0 255 0
F 255 0 255
""",
    # Colours in the one-word forms: #rrggbb, r/g/b, h-s-v, names, with annotation flags.
    "mixed_forms": """# COLOR_MODEL = RGB
0\t#ff8000\t4\t0/128/255\tL
4\t120-1-1\t8\tdarkgreen\tU
8\tgray50\t16\t255/255/255\tB
B\tnavy
F\t255/0/0
N\t-
""",
}


def colour_tokens(tokens, at):
    """The number of tokens the colour at `at` takes (three for r g b integers)."""
    t = tokens[at]
    if t[0].isdigit() and all(c.isdigit() for c in t) and at + 2 < len(tokens) and tokens[at + 1].isdigit():
        return 3
    return 1


def describe(text):
    """Boundaries, whether B/F/N are set, categorical keys, cyclic."""
    bounds, keys, special, cyclic = [], [], set(), False
    for line in text.splitlines():
        s = line.strip()
        if not s:
            continue
        if s.startswith("#"):
            cyclic = cyclic or "CYCLIC" in s
            continue
        tokens = s.split()
        if tokens[0] in ("B", "F", "N"):
            if tokens[1] != "-":
                special.add(tokens[0])
            continue
        n = colour_tokens(tokens, 1)
        if len(tokens) > 1 + n and not tokens[1 + n] in ("L", "U", "B") and not tokens[1 + n].startswith(";"):
            bounds += [float(tokens[0]), float(tokens[1 + n])]
        else:
            keys.append(float(tokens[0]))
    return sorted(set(bounds)), keys, special, cyclic


def values_of(text):
    bounds, keys, special, cyclic = describe(text)
    if keys:
        z = list(keys)
    else:
        z = list(bounds)
        for a, b in zip(bounds, bounds[1:]):
            z += [a + (b - a) / 4, (a + b) / 2]
        span = bounds[-1] - bounds[0]
        if cyclic:
            # A cyclic table (# CYCLIC) wraps its highest boundary round to the lowest in GMT; the
            # reader keeps no such mark, so a cyclic table is looked up inside its range only.
            z.remove(bounds[-1])
        if not cyclic and "B" in special:
            z.append(bounds[0] - max(2.0, span))
        if not cyclic and "F" in special:
            z.append(bounds[-1] + max(2.0, span))
    out = ["%r" % v for v in sorted(z)]
    if "N" in special:
        out.append("NaN")
    return out


def colours(cpt, values):
    """GMT's colour bytes for each value text."""
    with tempfile.TemporaryDirectory(prefix="gmt-cpt-") as tmp:
        n = len(values)
        xyz = "".join("%d %d %s\n" % (x, y, v) for y in (0, 1) for x, v in enumerate(values))
        grid = os.path.join(tmp, "z.nc")
        # One column more than values: a grid needs at least two columns.
        gmt("xyz2grd", "-R0/%d/0/1" % max(n, 1), "-I1", "-G" + grid, stdin=xyz + "%d 0 NaN\n%d 1 NaN\n" % (n, n))
        ppm = os.path.join(tmp, "z.ppm")
        gmt("grdimage", grid, "-C" + os.path.abspath(cpt), "-JX10c/1c", "-A" + ppm)
        with open(ppm, "rb") as f:
            data = f.read()
    # P6, comment lines, width height, 255, then the pixels row by row from the top.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    if width != n + 1 or height != 2:
        raise SystemExit("grdimage resampled the grid: %dx%d pixels for %dx2 nodes" % (width, height, n + 1))
    px = data[at:]
    return [tuple(px[3 * x:3 * x + 3]) for x in range(n)]


def make(out):
    os.makedirs(out, exist_ok=True)
    for name, args in MADE.items():
        text = gmt("makecpt", *args)
        with open(os.path.join(out, name + ".cpt"), "w") as f:
            f.write(text)
    for name, text in WRITTEN.items():
        with open(os.path.join(out, name + ".cpt"), "w") as f:
            f.write(text)
    for name in list(MADE) + list(WRITTEN):
        cpt = os.path.join(out, name + ".cpt")
        with open(cpt) as f:
            values = values_of(f.read())
        with open(os.path.join(out, name + ".z"), "w") as f:
            f.write("".join(v + "\n" for v in values))
        with open(os.path.join(out, name + ".gmt"), "w") as f:
            for v, c in zip(values, colours(cpt, values)):
                f.write("%s %d %d %d\n" % (v, *c))


def dump(cpt, zfile):
    with open(zfile) as f:
        values = [s.strip() for s in f if s.strip()]
    for v, c in zip(values, colours(cpt, values)):
        print("%s %d %d %d" % (v, *c))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
