#!/usr/bin/env python3
"""An installed and then moved copy of the optimised build works on its own.

Installs the build into a staging folder (DESTDIR, prefix /usr), moves the prefix elsewhere, and
then, with nothing of the build tree on any search path:
  - the library carries its SONAME and every installed program and library runs from paths
    relative to itself ($ORIGIN);
  - a C program compiled through pkg-config against the installed header and library runs, and so
    does one built by CMake through find_package(kyr3_api);
  - through the installed library a netCDF-4 grid is uploaded to the installed stand-in with
    KYR_HDF5_PROBE unset, and the installed probe is the one that checked the file;
  - the installed desktop program starts on the virtual display, connects, lists the demo's
    feature classes and is stopped.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, cmd))} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("KYR_HDF5_PROBE", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH")}
    env.update(extra)
    return env


def dynamic_section(path):
    return run(["readelf", "-d", path])


def check_layout(prefix, libdir):
    lib = os.path.join(prefix, libdir)
    private = os.path.join(lib, "kyr")
    names = os.listdir(lib)
    sonames = [n for n in names if re.fullmatch(r"libkyr3_api\.so\.\d+", n)]
    if len(sonames) != 1:
        sys.exit(f"no libkyr3_api.so.<major> in {lib}: {names}")
    if "[" + sonames[0] + "]" not in dynamic_section(os.path.join(lib, sonames[0])):
        sys.exit(f"{sonames[0]} does not carry its SONAME")
    if not os.path.islink(os.path.join(lib, "libkyr3_api.so")):
        sys.exit("libkyr3_api.so (the link for the linker) is missing")
    for f in ("kyr-hdf5-probe", "libkyr_api-3.so", "libkyr_gui.so"):
        if not os.path.isfile(os.path.join(private, f)):
            sys.exit(f"{f} is missing from {private}")
    for f in ("include/kyr3_api.h", f"{libdir}/pkgconfig/kyr3_api.pc", f"{libdir}/cmake/kyr3_api/kyr3_apiConfig.cmake",
              "share/applications/kyr-desktop.desktop", "share/icons/hicolor/48x48/apps/kyr-desktop.png",
              "bin/KYRDesktop_launcher", "bin/kyr-storage-server", "bin/kyr-seed-demo"):
        if not os.path.isfile(os.path.join(prefix, f)):
            sys.exit(f"{f} is missing from the installed copy")
    # Run paths name only folders relative to the file itself.
    elves = [os.path.join(prefix, "bin", n) for n in os.listdir(os.path.join(prefix, "bin"))]
    elves += [os.path.join(private, n) for n in os.listdir(private)] + [os.path.join(lib, sonames[0])]
    for path in elves:
        for entry in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[([^\]]*)\]", dynamic_section(path)):
            for item in entry.split(":"):
                if item and not item.startswith("$ORIGIN"):
                    sys.exit(f"{path} searches {item}, outside the installed copy")


def make_certificates(work):
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=install test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], cwd=work)
    run(["openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"], cwd=work)
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "server.pem", "-days", "1", "-extfile", ext], cwd=work)


def start_server(prefix, work, password):
    users = os.path.join(work, "users")
    with open(os.open(users, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(f"admin:{password}\n")
    out = open(os.path.join(work, "server.out"), "w+")
    server = subprocess.Popen([os.path.join(prefix, "bin", "kyr-storage-server"), "--cert", "server.pem", "--key", "server.key",
                               "--port", "0", "--users-file", users], cwd=work, stdout=out, stderr=subprocess.STDOUT,
                              env=clean_env())
    for _ in range(600):
        out.seek(0)
        first = out.readline().strip()
        if first.isdigit():
            return server, first
        if server.poll() is not None:
            break
        time.sleep(0.1)
    server.kill()
    out.seek(0)
    sys.exit(f"the installed kyr-storage-server did not start:\n{out.read()}")


def make_grid(work):
    import netCDF4
    import numpy
    path = os.path.join(work, "grid.nc")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.title = "installed grid"
        for axis, n in (("x", 4), ("y", 3), ("z", 2)):
            ds.createDimension(axis, n)
            ds.createVariable(axis, "f8", (axis,))[:] = numpy.arange(n, dtype="f8") * 10.0
        ds.createVariable("v", "f8", ("x", "y", "z"), zlib=True)[:] = numpy.arange(24, dtype="f8").reshape(4, 3, 2)
    return path


def compile_with_pkg_config(prefix, libdir, source, output):
    env = clean_env(PKG_CONFIG_PATH=os.path.join(prefix, libdir, "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "kyr3_api"], env=env).split()
    if any(prefix not in f for f in flags if f.startswith(("-I", "-L"))):
        sys.exit(f"pkg-config names folders outside the moved copy: {flags}")
    callers = os.path.join(HERE, "..", "..", "kyrr", "kyr-api", "tests", "c")  # the C callers' byte helpers
    run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-I", callers, "-o", output, source, *flags,
         f"-Wl,-rpath,{os.path.join(prefix, libdir)}"], env=env)


def check_cmake_package(prefix, work, cmake):
    project = os.path.join(work, "cmake-caller")
    os.makedirs(project)
    shutil.copy(os.path.join(HERE, "install", "version.c"), project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(caller C)\nfind_package(kyr3_api 3 REQUIRED)\n"
                "add_executable(caller version.c)\ntarget_link_libraries(caller PRIVATE kyr3_api::kyr3_api)\n")
    build = os.path.join(project, "build")
    run([cmake, "-S", project, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}"], env=clean_env())
    run([cmake, "--build", build], env=clean_env())
    return run([os.path.join(build, "caller")], env=clean_env()).strip()


def check_desktop(prefix, source, work):
    """The installed programs through scripts/run: server, demo seeder and the desktop program."""
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = clean_env(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                    KYR_DESKTOP_AUTOQUIT_MS="120000")
    log = open(os.path.join(work, "desktop.out"), "w+")
    desktop = subprocess.Popen([os.path.join(source, "scripts", "run"), "--no-build", "--build-dir", prefix],
                               stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
    try:
        for _ in range(1800):
            log.seek(0)
            text = log.read()
            if "Feature classes listed:" in text:
                print(next(line for line in text.splitlines() if "Feature classes listed:" in line))
                return
            if desktop.poll() is not None:
                break
            time.sleep(0.1)
        sys.exit(f"the installed desktop program did not list the demo's classes:\n{text}")
    finally:
        if desktop.poll() is None:
            os.killpg(desktop.pid, signal.SIGTERM)
            try:
                desktop.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(desktop.pid, signal.SIGKILL)
                desktop.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kyr-install-") as work:
        stage = os.path.join(work, "stage")
        run([args.cmake, "--install", args.build, "--prefix", "/usr"], env=clean_env(DESTDIR=stage))
        prefix = os.path.join(work, "moved", "kyr")
        os.makedirs(os.path.dirname(prefix))
        shutil.move(os.path.join(stage, "usr"), prefix)
        check_layout(prefix, args.libdir)
        print(f"installed and moved to {prefix}")

        # The installed probe, wrapped so that the test sees it was the one started.
        probe = os.path.join(prefix, args.libdir, "kyr", "kyr-hdf5-probe")
        os.rename(probe, probe + ".real")
        marker = os.path.join(work, "probe-started")
        with open(probe, "w") as f:
            # The probe reads the file through the descriptor 3 it is handed; the wrapper notes
            # which file that is.
            f.write(f'#!/bin/sh\necho "$@" "$(readlink /proc/$$/fd/3)" >> "{marker}"\nexec "{probe}.real" "$@"\n')
        os.chmod(probe, 0o755)

        version = os.path.join(work, "version")
        compile_with_pkg_config(prefix, args.libdir, os.path.join(HERE, "install", "version.c"), version)
        reported = run([version], env=clean_env()).strip()
        if reported != args.version:
            sys.exit(f"the installed library reports version {reported!r}, not {args.version}")
        if check_cmake_package(prefix, work, args.cmake) != args.version:
            sys.exit("the caller built through find_package(kyr3_api) reports another version")

        make_certificates(work)
        password = os.urandom(12).hex()
        server, port = start_server(prefix, work, password)
        try:
            grid = make_grid(work)
            upload = os.path.join(work, "upload_grid")
            compile_with_pkg_config(prefix, args.libdir, os.path.join(HERE, "install", "upload_grid.c"), upload)
            result = subprocess.run([upload, port, os.path.join(work, "ca.pem"), "admin", password, work, os.path.basename(grid)],
                                    capture_output=True, text=True, env=clean_env())
            if result.returncode != 0:
                sys.exit(f"the upload through the installed library failed:\n{result.stdout}{result.stderr}")
            print(result.stdout.strip())
        finally:
            server.terminate()
            server.wait()
        if not os.path.exists(marker) or "grid.nc" not in open(marker).read():
            sys.exit("the installed probe did not check the uploaded file")
        print("the installed probe checked the grid")

        check_desktop(prefix, args.source, work)
    print("the moved installed copy works")


if __name__ == "__main__":
    main()
