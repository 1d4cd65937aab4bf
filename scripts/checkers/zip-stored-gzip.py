#!/usr/bin/env python3
"""Checks a ZIP archive whose entries must all be stored (no ZIP compression) and whose entries
named "*.gz" must each be one complete gzip stream (what `gzip -t` tests). Prints one line per
entry: name, compression method, stored size, uncompressed size, date-time, Unix mode (octal).
Exits 0 when the archive passes, 1 when it does not, 2 when it cannot be read."""
import gzip
import sys
import zipfile


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: zip-stored-gzip.py FILE", file=sys.stderr)
        return 2
    try:
        archive = zipfile.ZipFile(sys.argv[1])
    except (OSError, zipfile.BadZipFile) as e:
        print(f"cannot read: {e}", file=sys.stderr)
        return 1 if isinstance(e, zipfile.BadZipFile) else 2
    bad = []
    with archive:
        if archive.testzip() is not None:
            bad.append("CRC mismatch")
        for info in archive.infolist():
            mode = (info.external_attr >> 16) & 0o177777
            dt = "%04d-%02d-%02dT%02d:%02d:%02d" % info.date_time
            print(f"{info.filename} {info.compress_type} {info.compress_size} {info.file_size} {dt} {mode:o}")
            if info.compress_type != zipfile.ZIP_STORED:
                bad.append(f"{info.filename}: method {info.compress_type}")
            if info.filename.endswith(".gz"):
                try:
                    gzip.decompress(archive.read(info))
                except (OSError, EOFError) as e:
                    bad.append(f"{info.filename}: not gzip: {e}")
    for b in bad:
        print(f"FAIL {b}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
