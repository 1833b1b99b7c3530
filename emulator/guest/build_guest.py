#!/usr/bin/env python3
"""Builds the guest machine in which the Linux build runs through the kernel's own serial
drivers: Debian's generic kernel and an initramfs holding busybox, the USB serial modules, the
programs under test with the shared libraries they need, and the guest's init.

    build_guest.py --out DIR PROGRAM...

makes DIR/vmlinuz and DIR/initramfs.cpio.gz. The kernel package is fetched with apt-get download
and unpacked into DIR, never installed; it is kept in DIR and fetched again only when Debian's
generic kernel moves on.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KERNEL_META = "linux-image-amd64"
# Loaded in this order: each needs the ones before it.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio", "pl2303",
           "ch341", "cp210x", "cdc-acm"]
BUSYBOX = "/bin/busybox"


def as_root(command):
    return command if os.geteuid() == 0 else ["sudo"] + command


def kernel_package():
    """The generic kernel that Debian's linux-image-amd64 stands for."""
    for attempt in range(2):
        out = subprocess.run(["apt-cache", "depends", KERNEL_META], capture_output=True,
                             text=True).stdout
        found = re.findall(r"Depends: (linux-image-[0-9][^\s]*-amd64)\s*$", out, re.M)
        if found:
            return found[0]
        if attempt == 0:  # a fresh machine may not have the package lists yet
            subprocess.run(as_root(["apt-get", "update", "-qq"]), check=True)
    sys.exit(f"build_guest: apt-cache knows no kernel behind {KERNEL_META}")


def fetch_kernel(out):
    package = kernel_package()
    unpacked = os.path.join(out, "kernel", package)
    if not os.path.isdir(unpacked):
        cache = os.path.join(out, "cache")
        os.makedirs(cache, exist_ok=True)
        if not glob.glob(os.path.join(cache, package + "_*.deb")):
            subprocess.run(["apt-get", "download", "-qq", package], cwd=cache, check=True,
                           stderr=subprocess.DEVNULL)
        deb = glob.glob(os.path.join(cache, package + "_*.deb"))[0]
        staging = unpacked + ".part"
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        subprocess.run(["dpkg-deb", "-x", deb, staging], check=True)
        os.rename(staging, unpacked)
    vmlinuz = glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*"))[0]
    modules = {}
    for name in MODULES:
        found = glob.glob(os.path.join(unpacked, "lib", "modules", "*", "kernel", "**",
                                       name + ".ko"), recursive=True)
        if not found:
            sys.exit(f"build_guest: {package} has no {name}.ko")
        modules[name] = found[0]
    return vmlinuz, modules


def shared_libraries(program):
    """The files the dynamic loader maps for `program`, as ldd names them."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            paths.append(match.group(1))
    return paths


def put(source, root, target):
    destination = os.path.join(root, target.lstrip("/"))
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    shutil.copy(os.path.realpath(source), destination)
    return destination


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    if subprocess.run(["ldd", BUSYBOX], capture_output=True).returncode == 0:
        sys.exit(f"build_guest: {BUSYBOX} is not static; install busybox-static")

    vmlinuz, modules = fetch_kernel(out)
    root = os.path.join(out, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    put(BUSYBOX, root, "/bin/busybox")
    os.chmod(put(os.path.join(HERE, "init"), root, "/init"), 0o755)
    for name, path in modules.items():
        put(path, root, f"/modules/{name}.ko")
    for program in args.programs:
        put(program, root, "/usr/local/bin/" + os.path.basename(program))
        for library in shared_libraries(program):
            put(library, root, library)

    archive = os.path.join(out, "initramfs.cpio.gz")
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    cpio = subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root,
                          input=files, capture_output=True, check=True).stdout
    with open(archive + ".part", "wb") as f:
        f.write(subprocess.run(["gzip", "-1"], input=cpio, capture_output=True,
                               check=True).stdout)
    os.rename(archive + ".part", archive)
    shutil.copy(vmlinuz, os.path.join(out, "vmlinuz"))
    print(f"build_guest: {os.path.basename(vmlinuz)}, {len(args.programs)} programs, "
          f"{os.path.getsize(archive) // 1024} KiB of initramfs")


if __name__ == "__main__":
    main()
