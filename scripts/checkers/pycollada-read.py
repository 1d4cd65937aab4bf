#!/usr/bin/python3
"""Loads one COLLADA file with python3-collada (pycollada) and prints, per geometry and
primitive set, "geometry-id kind primitive-count vertex-count"; exits 0 when the file loads,
1 otherwise, 2 when pycollada is missing."""
import sys

try:
    import collada
except ImportError as e:
    print(f"python3-collada is not installed (run scripts/install-deps): {e}")
    sys.exit(2)

try:
    mesh = collada.Collada(sys.argv[1], ignore=[collada.DaeUnsupportedError])
    for geometry in mesh.geometries:
        for primitives in geometry.primitives:
            kind = type(primitives).__name__
            vertices = len(primitives.vertex) if primitives.vertex is not None else 0
            print(geometry.id, kind, len(primitives), vertices)
    # Resolve the scene too: every reference of the node must name an existing element.
    for bound in mesh.scene.objects("geometry"):
        for primitives in bound.primitives():
            len(primitives)
except Exception as e:  # any failure to load or resolve is a refusal
    print(f"unreadable: {type(e).__name__}: {e}")
    sys.exit(1)
sys.exit(0)
