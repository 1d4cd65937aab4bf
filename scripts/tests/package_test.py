#!/usr/bin/env python3
"""The Debian packages of the build: cpack -G DEB makes one per component, each with the
dependencies that dpkg-shlibdeps computed from its shared libraries, and lintian finds no error in
any of them."""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

# What each package holds, by one file of it, and a dependency it must carry.
PACKAGES = {
    "kyr-desktop": ("./usr/share/applications/kyr-desktop.desktop", "libqt5widgets5"),
    "libkyr3-api3": ("./usr/include/kyr3_api.h", "libgrpc++1.51"),
    "kyr-storage-server": ("./usr/bin/kyr-storage-server", "libkyr3-api3"),
}


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack", required=True)
    args = parser.parse_args()
    lintian = "/usr/bin/lintian"
    if not os.access(lintian, os.X_OK):
        sys.exit("lintian is not installed (scripts/install-deps installs it)")
    with tempfile.TemporaryDirectory(prefix="kyr-deb-") as out:
        run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out])
        debs = sorted(glob.glob(os.path.join(out, "*.deb")))
        names = {run(["dpkg-deb", "--field", d, "Package"]).strip(): d for d in debs}
        if set(names) != set(PACKAGES):
            sys.exit(f"cpack made {sorted(names)}, not {sorted(PACKAGES)}")
        for name, (member, dependency) in PACKAGES.items():
            deb = names[name]
            contents = [line.split()[-1] for line in run(["dpkg-deb", "--contents", deb]).splitlines()]
            if member not in contents:
                sys.exit(f"{name} lacks {member}")
            depends = run(["dpkg-deb", "--field", deb, "Depends"])
            if dependency not in depends:
                sys.exit(f"{name} does not depend on {dependency}: {depends}")
        # Errors fail; warnings and notes are printed.
        result = subprocess.run([lintian, "--fail-on", "error", "--no-tag-display-limit", *debs],
                                capture_output=True, text=True)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            sys.exit("lintian found errors in the packages")
    print("the Debian packages are sound")


if __name__ == "__main__":
    main()
