#!/usr/bin/env python3
"""The Debian packages of the build: cpack -G DEB makes one per component, each with the
dependencies that dpkg-shlibdeps computed from its shared libraries, and a -dbgsym package of the
debug information of each package with programs or libraries. The library's package holds the
library alone, its -dev package the header, the .so link, the pkg-config file and the CMake
package; the library lies in the multiarch folder and holds no path of the build tree; every
program has a manual page; every package carries the change log kept in the tree; no package
ships a maintainer script, and the library's renews the library cache by dpkg's ldconfig trigger
alone; the desktop entry passes desktop-file-validate; and lintian finds no warning in any of them (but for the
tags in ACCEPTED, each with its reason)."""
import argparse
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile

VERSION_RELEASE = "{version}-1"

# Warnings lintian gives on these packages that are what they should be.
ACCEPTED = {
    # The change log's first entry closes no "intent to package" bug: the packages are not
    # uploaded to Debian's archive.
    "initial-upload-closes-no-bugs",
}


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def contents(deb):
    """The package's paths (./usr/...), links named by their own path."""
    out = []
    for line in run(["dpkg-deb", "--contents", deb]).splitlines():
        name = line.split(None, 5)[5]
        out.append(name.split(" -> ")[0])
    return out


def build_id(path):
    found = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path]))
    return found.group(1) if found else None


def check_debug_package(name, deb, debug_deb, work):
    """Every program and library of the package is stripped, and its debug information (with its
    line tables) is in the -dbgsym package under its build id."""
    root = os.path.join(work, name)
    debug_root = os.path.join(work, name + "-dbgsym")
    run(["dpkg-deb", "-x", deb, root])
    run(["dpkg-deb", "-x", debug_deb, debug_root])
    elves = 0
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            if os.path.islink(path) or not open(path, "rb").read(4) == b"\x7fELF":
                continue
            elves += 1
            sections = run(["readelf", "-S", "-W", path])
            if ".debug_info" in sections or ".symtab" in sections:
                sys.exit(f"{name}: {path} is not stripped")
            bid = build_id(path)
            if bid is None:
                sys.exit(f"{name}: {path} has no build id")
            debug = os.path.join(debug_root, "usr/lib/debug/.build-id", bid[:2], bid[2:] + ".debug")
            if not os.path.isfile(debug):
                sys.exit(f"{name}-dbgsym lacks the debug information of {os.path.relpath(path, root)} ({bid})")
            if ".debug_line" not in run(["readelf", "-S", "-W", debug]):
                sys.exit(f"{name}-dbgsym: {debug} holds no line tables")
    if elves == 0:
        sys.exit(f"{name} holds no program or library")
    return root


def check_control_files(name, deb, work):
    """No maintainer script in the package; the library's package holds the ldconfig trigger."""
    control = os.path.join(work, name + ".control")
    run(["dpkg-deb", "-e", deb, control])
    scripts = sorted(set(os.listdir(control)) & {"preinst", "postinst", "prerm", "postrm", "config"})
    if scripts:
        sys.exit(f"{name} ships maintainer scripts: {', '.join(scripts)}")
    triggers = os.path.join(control, "triggers")
    if name.startswith("libkyr3-api") and not name.endswith("-dev"):
        if not os.path.isfile(triggers) or open(triggers).read().split() != ["activate-noawait", "ldconfig"]:
            sys.exit(f"{name} does not renew the library cache by the ldconfig trigger")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    version = VERSION_RELEASE.format(version=args.version)
    lib = "./usr/" + args.libdir
    if not re.fullmatch(r"lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*", args.libdir):
        sys.exit(f"the library folder {args.libdir} is no multiarch folder")
    major = args.version.split(".")[0]
    runtime = f"libkyr3-api{major}"
    dev_files = ["./usr/include/kyr3_api.h", f"{lib}/libkyr3_api.so", f"{lib}/pkgconfig/kyr3_api.pc",
                 f"{lib}/cmake/kyr3_api/kyr3_apiConfig.cmake", f"{lib}/cmake/kyr3_api/kyr3_apiConfigVersion.cmake"]
    # What each package holds (files that must be there, and files that must not) and a
    # dependency it must carry.
    packages = {
        "kyr-desktop": (["./usr/share/applications/kyr-desktop.desktop", f"./usr/bin/KYRDesktop_{args.version}",
                         f"./usr/share/man/man1/KYRDesktop_{args.version}.1.gz",
                         "./usr/share/man/man1/KYRDesktop_launcher.1.gz", f"{lib}/kyr/libkyr_gui.so"],
                        [], "libqt5widgets5"),
        runtime: ([f"{lib}/libkyr3_api.so.{major}", f"{lib}/libkyr3_api.so.{args.version}", f"{lib}/kyr/kyr-hdf5-probe"],
                  dev_files, "libgrpc++1.51"),
        "libkyr3-api-dev": (dev_files, [f"{lib}/libkyr3_api.so.{args.version}"], f"{runtime} (= {version})"),
        "kyr-storage-server": (["./usr/bin/kyr-storage-server", "./usr/share/man/man1/kyr-storage-server.1.gz",
                                "./usr/bin/kyr-seed-demo", "./usr/share/man/man1/kyr-seed-demo.1.gz"],
                               [], runtime),
    }
    debug = {"kyr-desktop", runtime, "kyr-storage-server"}
    lintian = "/usr/bin/lintian"
    validate = "/usr/bin/desktop-file-validate"
    for tool in (lintian, validate):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is not installed (scripts/install-deps installs it)")
    with open(os.path.join(args.source, "scripts", "packaging", "changelog"), "rb") as f:
        changelog = f.read()
    with tempfile.TemporaryDirectory(prefix="kyr-deb-") as out:
        run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out])
        debs = sorted(glob.glob(os.path.join(out, "*.deb")) + glob.glob(os.path.join(out, "*.ddeb")))
        names = {run(["dpkg-deb", "--field", d, "Package"]).strip(): d for d in debs}
        expected = set(packages) | {p + "-dbgsym" for p in debug}
        if set(names) != expected:
            sys.exit(f"cpack made {sorted(names)}, not {sorted(expected)}")
        work = os.path.join(out, "unpacked")
        os.makedirs(work)
        for name, (present, absent, dependency) in packages.items():
            deb = names[name]
            held = contents(deb)
            for member in present + [f"./usr/share/doc/{name}/copyright", f"./usr/share/doc/{name}/changelog.Debian.gz"]:
                if member not in held:
                    sys.exit(f"{name} lacks {member}")
            for member in absent:
                if member in held:
                    sys.exit(f"{name} holds {member}, which belongs to another package")
            if run(["dpkg-deb", "--field", deb, "Version"]).strip() != version:
                sys.exit(f"{name} is not version {version}")
            depends = run(["dpkg-deb", "--field", deb, "Depends"])
            if dependency not in depends:
                sys.exit(f"{name} does not depend on {dependency}: {depends}")
            check_control_files(name, deb, work)
            root = os.path.join(work, name)
            if name in debug:
                check_debug_package(name, deb, names[name + "-dbgsym"], work)
            else:
                run(["dpkg-deb", "-x", deb, root])
            with gzip.open(os.path.join(root, f"usr/share/doc/{name}/changelog.Debian.gz")) as f:
                if f.read() != changelog:
                    sys.exit(f"{name}'s changelog.Debian.gz is not scripts/packaging/changelog")
        # The installed library holds no path of the build tree (its probe is found beside it).
        build = os.path.realpath(args.build).encode()
        for f in glob.glob(os.path.join(work, runtime, lib[2:], "libkyr3_api.so.*.*")):
            if build in open(f, "rb").read():
                sys.exit(f"{os.path.basename(f)} holds the path of the build tree {build.decode()}")
        run([validate, os.path.join(work, "kyr-desktop", "usr/share/applications/kyr-desktop.desktop")])
        result = subprocess.run([lintian, "--fail-on", "warning", "--no-tag-display-limit",
                                 "--suppress-tags", ",".join(sorted(ACCEPTED)), *debs],
                                capture_output=True, text=True)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            sys.exit("lintian found warnings or errors in the packages")
    print("the Debian packages are sound")


if __name__ == "__main__":
    main()
