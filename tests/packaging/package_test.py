"""What `cmake --install` and CPack produce, checked file by file.

    package_test.py --case CASE --build BUILD_DIR --work DIR [--version V]

Cases (Linux build): install, deb, installed_box; (Windows build): zip.
Every case works in DIR (emptied first) and leaves the build folder alone."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))

TIMEOUT = 120.0
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

MAIN_FILES = {"usr/bin/quorvane", "usr/share/man/man1/quorvane.1.gz"}
GTK_FILES = ({"usr/lib/quorvane/quorvane-gtk.so", "usr/share/applications/quorvane.desktop",
              "usr/share/icons/hicolor/scalable/apps/quorvane.svg"}
             | {f"usr/share/icons/hicolor/{n}x{n}/apps/quorvane.png" for n in ICON_SIZES})


class Failure(Exception):
    pass


def run(*argv, **kwargs):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT, **kwargs)
    if done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr[-1000:]}")
    return done.stdout


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def expect_same(what, found, wanted):
    if found != wanted:
        raise Failure(f"{what}: missing {sorted(wanted - found)}, unexpected {sorted(found - wanted)}")


def install(build, work):
    root = os.path.join(work, "root")
    run("cmake", "--install", build, "--prefix", os.path.join(root, "usr"))
    return root


def case_install(args):
    root = install(args.build, args.work)
    expect_same("installed files", files_under(root), MAIN_FILES | GTK_FILES)
    program = os.path.join(root, "usr/bin/quorvane")
    if not os.access(program, os.X_OK):
        raise Failure("the installed program is not executable")


def case_deb(args):
    out = os.path.join(args.work, "packages")
    run("cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out)
    debs = {name: os.path.join(out, name) for name in os.listdir(out) if name.endswith(".deb")}
    main_deb = f"quorvane_{args.version}_amd64.deb"
    gtk_deb = f"quorvane-gtk_{args.version}_amd64.deb"
    expect_same("packages", set(debs), {main_deb, gtk_deb})

    def contents(deb):
        listing = run("dpkg-deb", "--contents", deb)
        return {line.split()[-1].lstrip("./") for line in listing.splitlines()
                if not line.startswith("d")}

    def depends(deb):
        return run("dpkg-deb", "--field", deb, "Depends").strip()

    expect_same(main_deb, contents(debs[main_deb]), MAIN_FILES)
    expect_same(gtk_deb, contents(debs[gtk_deb]), GTK_FILES)
    # A server installs the program without any GUI library.
    main_depends = depends(debs[main_deb])
    if re.search(r"gtk|gdk|glib|pango|cairo|libx11", main_depends, re.IGNORECASE):
        raise Failure(f"{main_deb} depends on a GUI library: {main_depends}")
    if "libcap2" not in main_depends:
        raise Failure(f"{main_deb} lacks its libcap dependency: {main_depends}")
    gtk_depends = depends(debs[gtk_deb])
    for needed in ("libgtk-3-0", f"quorvane (= {args.version})"):
        if needed not in gtk_depends:
            raise Failure(f"{gtk_deb} does not depend on {needed}: {gtk_depends}")


def case_installed_box(args):
    """The installed program finds the installed plugin and icons: its box
    comes up with the program's icon and closes with Enter."""
    import gtk_box_test
    root = install(args.build, args.work)
    program = os.path.join(root, "usr/bin/quorvane")
    gtk_box_test.run_case("enter", os.path.join(args.work, "artifacts"),
                          ["setpriv", "--bounding-set", "-sys_time", program, args.address])


def pe_facts(path):
    """(subsystem, resource type ids, names of the icon groups) of a PE32+ file."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise Failure(f"{path} is not a PE file")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise Failure(f"{path} is not a 64-bit program")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            _, size, address, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise Failure(f"RVA {rva:#x} lies in no section")

    base = offset_of(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                name = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield name, target & 0x7FFFFFFF

    types = dict(entries(0))
    group_icons = [name for name, _ in entries(types[14])] if 14 in types else []
    return subsystem, set(types), group_icons, data


def case_zip(args):
    out = os.path.join(args.work, "packages")
    run("cpack", "-G", "ZIP", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out)
    name = f"quorvane-{args.version}-win64"
    archive = os.path.join(out, name + ".zip")
    with zipfile.ZipFile(archive) as z:
        expect_same("the zip", set(z.namelist()), {f"{name}/quorvane.exe", f"{name}/README.md"})
        z.extract(f"{name}/quorvane.exe", args.work)
    exe = os.path.join(args.work, name, "quorvane.exe")
    subsystem, types, group_icons, data = pe_facts(exe)
    if subsystem != 2:
        raise Failure(f"quorvane.exe has subsystem {subsystem}, not 2 (Windows GUI)")
    # 3 icon images, 14 icon group, 16 version record, 24 manifest.
    expect_same("resource types", types & {3, 14, 16, 24}, {3, 14, 16, 24})
    if group_icons != ["MAINICON"]:
        raise Failure(f"icon groups {group_icons}, expected MAINICON alone")
    wanted = ("FileVersion\0\0" + args.version).encode("utf-16-le")
    if wanted not in data:
        raise Failure(f"no FileVersion {args.version} in the version record")
    imports = run("x86_64-w64-mingw32-objdump", "-p", exe)
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", imports)}
    runtime = {d for d in dlls if re.match(r"lib(stdc\+\+|gcc|winpthread)", d)}
    if runtime:
        raise Failure(f"quorvane.exe needs the compiler's run-time DLLs {sorted(runtime)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True,
                        choices=("install", "deb", "installed_box", "zip"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", default="")
    parser.add_argument("--address", default="127.0.0.205")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    try:
        {"install": case_install, "deb": case_deb, "installed_box": case_installed_box,
         "zip": case_zip}[args.case](args)
    except Exception as failure:  # every failure, with its reason, is the test's
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
