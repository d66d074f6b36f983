"""What `cmake --install` and CPack produce, checked file by file.

    package_test.py --case CASE --build BUILD_DIR --work DIR [--version V]
        [--release-date YYYY-MM-DD] [--maintainer "Name <address>"] [--source DIR]

Cases (Linux build): install, deb, lintian, reproducible, installed_box;
(Windows build): zip. Every case works in DIR (emptied first) and leaves the
build folder alone."""

import argparse
import calendar
import datetime
import email.utils
import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import xml.etree.ElementTree as ElementTree
import zipfile

from harness import NO_CLOCK, Failure, XSession, show_and_close_gtk_box

TIMEOUT = 120.0
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

MAIN_FILES = {"usr/bin/quorvane", "usr/share/man/man1/quorvane.1.gz",
              "usr/share/doc/quorvane/copyright", "usr/share/doc/quorvane/changelog.gz"}
GTK_FILES = ({"usr/lib/quorvane/quorvane-gtk.so", "usr/share/applications/quorvane.desktop",
              "usr/share/icons/hicolor/scalable/apps/quorvane.svg",
              "usr/share/doc/quorvane-gtk/copyright", "usr/share/doc/quorvane-gtk/changelog.gz"}
             | {f"usr/share/icons/hicolor/{n}x{n}/apps/quorvane.png" for n in ICON_SIZES})
# Only in the package, not in a plain install.
GTK_PACKAGE_ONLY = {"usr/share/lintian/overrides/quorvane-gtk"}


def run(*argv, timeout=TIMEOUT, **kwargs):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout, **kwargs)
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


def build_env():
    """This environment without SOURCE_DATE_EPOCH: the build gives the time."""
    return {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}


def make_debs(build, out, version):
    """cpack's two .deb files of BUILD, made in OUT: {name: path}."""
    run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out,
        env=build_env())
    debs = {name: os.path.join(out, name) for name in os.listdir(out) if name.endswith(".deb")}
    expect_same("packages", set(debs),
                {f"quorvane_{version}_amd64.deb", f"quorvane-gtk_{version}_amd64.deb"})
    return debs


def tar_of(*argv):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr[-1000:]!r}")
    return tarfile.open(fileobj=io.BytesIO(done.stdout))


def release_epoch(args):
    return calendar.timegm(datetime.date.fromisoformat(args.release_date).timetuple())


def license_parts(args):
    """(copyright holder line, the terms) of the project's LICENSE."""
    with open(os.path.join(args.source, "LICENSE"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^Copyright \(c\) ([^\n]+)\n\n(.*)\Z", text, re.MULTILINE | re.DOTALL)
    if not found:
        raise Failure("LICENSE has no copyright line followed by the terms")
    return found.group(1), found.group(2).strip()


def check_copyright(what, text, args):
    """A machine-readable Debian copyright file whose one Files paragraph
    carries LICENSE's holder and terms under the name Expat."""
    paragraphs = re.split(r"\n\s*\n", text.strip())

    def fields(paragraph):
        found, name = {}, None
        for line in paragraph.splitlines():
            if line.startswith((" ", "\t")):
                found[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                found[name] = value.strip()
        return found

    header, *rest = [fields(p) for p in paragraphs]
    if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
        raise Failure(f"{what}: Format is {header.get('Format')!r}")
    if header.get("Upstream-Contact") != args.maintainer:
        raise Failure(f"{what}: Upstream-Contact is {header.get('Upstream-Contact')!r}")
    files = [p for p in rest if "Files" in p]
    if len(files) != 1 or files[0]["Files"] != "*":
        raise Failure(f"{what}: expected one 'Files: *' paragraph, found {files}")
    holder, terms = license_parts(args)
    if files[0].get("Copyright") != holder:
        raise Failure(f"{what}: Copyright is {files[0].get('Copyright')!r}, LICENSE has {holder!r}")
    name, _, body = files[0].get("License", "").partition("\n")
    body = "\n".join("" if line == "." else line for line in body.splitlines())
    if name != "Expat" or body != terms:
        raise Failure(f"{what}: License {name!r} does not carry LICENSE's terms:\n{body}")


def gunzip_reproducibly(what, data):
    """The text of a gzip stream made with -n: no time stamp, no file name."""
    flags, mtime = data[3], struct.unpack_from("<I", data, 4)[0]
    if mtime != 0 or flags & 0x08:
        raise Failure(f"{what} has a time stamp ({mtime}) or a file name in its gzip header")
    return gzip.decompress(data).decode("utf-8")


def case_deb(args):
    debs = make_debs(args.build, os.path.join(args.work, "packages"), args.version)
    main_deb = f"quorvane_{args.version}_amd64.deb"
    gtk_deb = f"quorvane-gtk_{args.version}_amd64.deb"
    epoch = release_epoch(args)

    def field(deb, name):
        return run("dpkg-deb", "--field", deb, name).strip()

    members = {}
    for name, wanted in ((main_deb, MAIN_FILES), (gtk_deb, GTK_FILES | GTK_PACKAGE_ONLY)):
        data = tar_of("dpkg-deb", "--fsys-tarfile", debs[name])
        entries = data.getmembers()
        expect_same(name, {e.name.lstrip("./") for e in entries if not e.isdir()}, wanted)
        # The same bytes from every build: the release's time, root's files.
        odd = [(e.name, e.mtime, e.uid, e.gid) for e in entries
               if e.mtime != epoch or e.uid != 0 or e.gid != 0]
        if odd:
            raise Failure(f"{name}: entries not at {args.release_date} or not root's: {odd[:5]}")
        members[name] = {e.name.lstrip("./"): data.extractfile(e).read()
                         for e in entries if e.isfile()}
        # No maintainer scripts: nothing for dpkg to run (no ldconfig for
        # the plugin's private folder).
        control = tar_of("dpkg-deb", "--ctrl-tarfile", debs[name])
        expect_same(f"{name} control files",
                    {e.name.lstrip("./") for e in control.getmembers() if not e.isdir()},
                    {"control", "md5sums"})
        if field(debs[name], "Maintainer") != args.maintainer:
            raise Failure(f"{name}: Maintainer is {field(debs[name], 'Maintainer')!r}")

    for name, package in ((main_deb, "quorvane"), (gtk_deb, "quorvane-gtk")):
        files = members[name]
        check_copyright(f"{name} copyright",
                        files[f"usr/share/doc/{package}/copyright"].decode("utf-8"), args)
        changelog = gunzip_reproducibly(f"{name} changelog.gz",
                                        files[f"usr/share/doc/{package}/changelog.gz"])
        first = changelog.splitlines()[0]
        if not first.startswith(f"quorvane ({args.version}) "):
            raise Failure(f"{name}: the changelog's top entry is {first!r}")
        signed = re.search(r"^ -- (.+?)  (.+)$", changelog, re.MULTILINE)
        if not signed or signed.group(1) != args.maintainer or \
                email.utils.parsedate_to_datetime(signed.group(2)).timestamp() != epoch:
            raise Failure(f"{name}: the top entry is not signed by {args.maintainer} on "
                          f"{args.release_date}: {signed and signed.group(0)!r}")
    man = gunzip_reproducibly("quorvane.1.gz",
                              members[main_deb]["usr/share/man/man1/quorvane.1.gz"])
    title = man.splitlines()[0]
    if not title.startswith(f'.TH QUORVANE 1 "{args.release_date}" '):
        raise Failure(f"the man page's title line is {title!r}, not dated {args.release_date}")
    if "\n.SH SECURITY AND ACCURACY\n" not in man:
        raise Failure("the man page has no SECURITY AND ACCURACY section")

    # A server installs the program without any GUI library.
    main_depends = field(debs[main_deb], "Depends")
    if re.search(r"gtk|gdk|glib|pango|cairo|libx11", main_depends, re.IGNORECASE):
        raise Failure(f"{main_deb} depends on a GUI library: {main_depends}")
    if "libcap2" not in main_depends:
        raise Failure(f"{main_deb} lacks its libcap dependency: {main_depends}")
    gtk_depends = field(debs[gtk_deb], "Depends")
    for needed in ("libgtk-3-0", "libc6", f"quorvane (= {args.version})"):
        if needed not in gtk_depends:
            raise Failure(f"{gtk_deb} does not depend on {needed}: {gtk_depends}")


def case_lintian(args):
    """lintian finds no error in either package; its warnings and notes are
    shown, with the overrides the packages carry."""
    lintian = shutil.which("lintian")
    if not lintian:
        raise Failure("lintian is not installed (scripts/setup.sh test installs it)")
    debs = make_debs(args.build, os.path.join(args.work, "packages"), args.version)
    errors = []
    for name in sorted(debs):
        done = subprocess.run([lintian, "--display-info", "--pedantic",
                               "--show-overrides", "--fail-on", "none", debs[name]],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT)
        print(f"lintian {name} (exit {done.returncode}):")
        print(done.stdout.rstrip() or "  (nothing to report)")
        if done.returncode != 0:
            errors.append(f"lintian failed on {name}: {done.stderr[-1000:]}")
        errors += [line for line in done.stdout.splitlines() if line.startswith("E: ")]
    if errors:
        raise Failure("lintian reports errors:\n" + "\n".join(errors))


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


def case_reproducible(args):
    """The same source, built again in another folder with the same compiler
    and options (without the test suites), gives byte-identical packages,
    made seconds apart and without SOURCE_DATE_EPOCH in the environment."""
    env = build_env()
    first = make_debs(args.build, os.path.join(args.work, "first"), args.version)
    second_build = os.path.join(args.work, "second-build")
    options = [f"-D{name}={cache_value(args.build, name)}" for name in
               ("CMAKE_BUILD_TYPE", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_C_FLAGS",
                "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS", "CMAKE_SHARED_LINKER_FLAGS",
                "CMAKE_MODULE_LINKER_FLAGS", "QUORVANE_MAINTAINER", "QUORVANE_WERROR")]
    run("cmake", "-S", args.source, "-B", second_build,
        "-G", cache_value(args.build, "CMAKE_GENERATOR"),
        "-DQUORVANE_BUILD_TESTS=OFF", "-DQUORVANE_BUILD_BENCHMARKS=OFF", *options, env=env)
    run("cmake", "--build", second_build, timeout=600, env=env)
    second = make_debs(second_build, os.path.join(args.work, "second"), args.version)
    for name in sorted(first):
        with open(first[name], "rb") as a, open(second[name], "rb") as b:
            one, other = a.read(), b.read()
        if one != other:
            raise Failure(f"{name} differs between the two builds ({len(one)} and {len(other)} "
                          f"bytes; compare {first[name]} and {second[name]} with diffoscope)")
        print(f"{name}: {len(one)} bytes, the same from both builds")


def case_installed_box(args):
    """The installed program finds the installed plugin and icons: its box
    comes up with the program's icon and closes with Enter."""
    root = install(args.build, args.work)
    program = os.path.join(root, "usr/bin/quorvane")
    with XSession(os.path.join(args.work, "artifacts")) as session:
        _, err = show_and_close_gtk_box(session, "enter", NO_CLOCK + [program, args.address])
    if err.strip():
        raise Failure(f"unexpected output on stderr: {err.strip()!r}")


def pe_facts(path):
    """(subsystem, resource type ids, names of the icon groups, the manifest
    resource 1, the file's bytes) of a PE32+ file."""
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

    def resource(type_id, name_id):
        """The bytes of resource NAME_ID of TYPE_ID, in its first language."""
        names = dict(entries(types[type_id])) if type_id in types else {}
        if name_id not in names:
            return None
        _, leaf = next(entries(names[name_id]))
        rva, size = struct.unpack_from("<II", data, base + leaf)
        return data[offset_of(rva):offset_of(rva) + size]

    return subsystem, set(types), group_icons, resource(24, 1), data


def case_zip(args):
    out = os.path.join(args.work, "packages")
    run("cpack", "-G", "ZIP", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out)
    name = f"quorvane-{args.version}-win64"
    archive = os.path.join(out, name + ".zip")
    with zipfile.ZipFile(archive) as z:
        expect_same("the zip", set(z.namelist()),
                    {f"{name}/{file}" for file in
                     ("quorvane.exe", "README.md", "README.txt", "LICENSE.txt")})
        z.extract(f"{name}/quorvane.exe", args.work)
        readme = z.read(f"{name}/README.txt")
        license_text = z.read(f"{name}/LICENSE.txt")
    with open(os.path.join(args.source, "LICENSE"), "rb") as f:
        if license_text != f.read().replace(b"\n", b"\r\n"):
            raise Failure("LICENSE.txt is not LICENSE with Windows line ends")
    # Plain text with Windows line ends, and the help the man page gives.
    if b"\r\n" not in readme or readme.count(b"\r") != readme.count(b"\n") \
            or readme.count(b"\r\n") != readme.count(b"\n") or not readme.isascii():
        raise Failure("README.txt is not ASCII text with CRLF line ends only")
    text = readme.decode("ascii")
    for what, pattern in (("its version", rf"^Quorvane {re.escape(args.version)} for Windows"),
                          ("the default server", r"time\.nist\.gov"),
                          ("the server argument", r"quorvane\.exe \S+"),
                          ("the 4-second rule", r"once every 4\s+seconds"),
                          ("both outcomes", r":o\).*\n(.*\n)*.*:o\("),
                          ("elevation", r"administrator"),
                          ("exit code 0", r"^ +0 +the run completed"),
                          ("exit code 1", r"^ +1 +a failure"),
                          ("exit code 217", r"^ +217 +the windowing layer"),
                          ("no authentication", r"no authentication"),
                          ("the licence", r"MIT licence.*\s+.*LICENSE\.txt")):
        if not re.search(pattern, text, re.MULTILINE):
            raise Failure(f"README.txt does not tell {what} (/{pattern}/)")
    exe = os.path.join(args.work, name, "quorvane.exe")
    subsystem, types, group_icons, manifest, data = pe_facts(exe)
    if manifest is None:
        raise Failure("quorvane.exe has no manifest resource 1")
    level = ElementTree.fromstring(manifest).find(
        ".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    if level is None:
        raise Failure("the manifest has no requestedExecutionLevel")
    print("manifest resource 1:", ElementTree.tostring(level, encoding="unicode").strip())
    # An administrator is asked for elevation; a standard user runs without a prompt.
    if level.attrib != {"level": "highestAvailable", "uiAccess": "false"}:
        raise Failure(f"requestedExecutionLevel is {level.attrib}, not highestAvailable without "
                      "uiAccess")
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
                        choices=("install", "deb", "lintian", "reproducible", "installed_box",
                                 "zip"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--version", default="")
    parser.add_argument("--release-date", default="")
    parser.add_argument("--maintainer", default="")
    parser.add_argument("--address", help="where the installed box's program dials (installed_box)")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    try:
        {"install": case_install, "deb": case_deb, "lintian": case_lintian,
         "reproducible": case_reproducible, "installed_box": case_installed_box,
         "zip": case_zip}[args.case](args)
    except Exception as failure:  # every failure, with its reason, is the test's
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
