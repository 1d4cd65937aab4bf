#!/usr/bin/env python3
"""The build's source revision, as cmake/KyrRevision.cmake finds it: a git checkout and a source
package made from it with `git archive` both give the first 12 digits of the commit; a copy with
neither gives "unknown"."""
import argparse
import io
import os
import subprocess
import sys
import tarfile
import tempfile

SKIP = 77


def revision_of(cmake, source_dir):
    script = os.path.join(source_dir, "cmake", "KyrRevision.cmake")
    run = subprocess.run([cmake, f"-DSOURCE_DIR={source_dir}", "-P", script], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"cmake -P failed for {source_dir}: {run.stderr}")
    return run.stderr.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    args = parser.parse_args()
    head = subprocess.run(["git", "-C", args.source, "rev-parse", "HEAD"], capture_output=True, text=True)
    if head.returncode != 0:
        print("not a git checkout: nothing to compare with")
        return SKIP
    expected = head.stdout.strip()[:12]
    failures = []

    got = revision_of(args.cmake, args.source)
    if got != expected:
        failures.append(f"checkout: {got!r}, expected {expected!r}")

    with tempfile.TemporaryDirectory() as tmp:
        archive = subprocess.run(["git", "-C", args.source, "archive", "--format=tar", "HEAD", "cmake", "REVISION"],
                                 capture_output=True)
        if archive.returncode != 0:
            sys.exit(f"git archive failed: {archive.stderr.decode()}")
        package = os.path.join(tmp, "package")
        with tarfile.open(fileobj=io.BytesIO(archive.stdout)) as tar:
            tar.extractall(package)
        got = revision_of(args.cmake, package)
        if got != expected:
            failures.append(f"source package: {got!r}, expected {expected!r}")

        bare = os.path.join(tmp, "bare")
        os.makedirs(os.path.join(bare, "cmake"))
        with open(os.path.join(package, "cmake", "KyrRevision.cmake"), "rb") as src, \
                open(os.path.join(bare, "cmake", "KyrRevision.cmake"), "wb") as dst:
            dst.write(src.read())
        with open(os.path.join(bare, "REVISION"), "w") as f:
            f.write("$Format:%H$\n")  # an unexported placeholder is no revision
        got = revision_of(args.cmake, bare)
        if got != "unknown":
            failures.append(f"plain copy: {got!r}, expected 'unknown'")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
