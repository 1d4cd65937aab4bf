#!/usr/bin/python3
"""Reads one DXF file with python3-ezdxf and audits it. Prints one line per modelspace entity
("TYPE handle layer") and the audit's errors; exits 0 when the file reads without audit errors,
1 otherwise, 2 when ezdxf is missing."""
import sys

try:
    import ezdxf
    from ezdxf import recover
except ImportError as e:
    print(f"python3-ezdxf is not installed (run scripts/install-deps): {e}")
    sys.exit(2)

try:
    doc, auditor = recover.readfile(sys.argv[1])
except (IOError, ezdxf.DXFStructureError) as e:
    print(f"unreadable: {e}")
    sys.exit(1)
for entity in doc.modelspace():
    print(entity.dxftype(), entity.dxf.handle, entity.dxf.layer)
for error in auditor.errors:
    print("audit error:", error.message)
sys.exit(1 if auditor.has_errors else 0)
