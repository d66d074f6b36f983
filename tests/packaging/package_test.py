"""What `cmake --install`, scripts/package.sh (dpkg-buildpackage) and CPack
produce, checked file by file.

    package_test.py --case CASE --build BUILD_DIR --work DIR [--version V]
        [--release-date YYYY-MM-DD] [--source DIR] [--packages DIR]

Cases (Linux build): install, installed_box, systemd (also --server
SCRIPTED_SERVER --resolver PRIVATE_RESOLVER); script, which runs package.sh
into DIR/packages, and on what it made there (--packages): deb, lintian,
chroot, reproducible. (Windows build): zip, msi, zip_report (also --prefix
WINEPREFIX; an X session). Every case works in DIR (emptied first) and
leaves the build folder alone, but script: package.sh builds the windows
preset's program where it is not built yet."""

import argparse
import calendar
import datetime
import email.utils
import glob
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import time
import xml.etree.ElementTree as ElementTree
import zipfile

from harness import (NO_CLOCK, Failure, ScriptedServer, Wine, XSession, box_texts,
                     find_wine_box, show_and_close_gtk_box, stop)

TIMEOUT = 120.0
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

UNITS = ("quorvane@.service", "quorvane@.timer")
# What `cmake --install` puts under the prefix.
MAIN_FILES = ({"usr/bin/quorvane", "usr/share/man/man1/quorvane.1.gz"}
              | {f"usr/lib/systemd/system/{unit}" for unit in UNITS})
GTK_FILES = ({"usr/lib/quorvane/quorvane-gtk.so", "usr/share/applications/quorvane.desktop",
              "usr/share/icons/hicolor/scalable/apps/quorvane.svg"}
             | {f"usr/share/icons/hicolor/{n}x{n}/apps/quorvane.png" for n in ICON_SIZES})
# Where Debian 12's packages keep the units.
PACKAGE_UNIT_DIR = "/lib/systemd/system"


def doc_files(package):
    return {f"usr/share/doc/{package}/{doc}" for doc in ("copyright", "changelog.gz")}


# The files of each package with a program in it: what the install puts
# there (the units in Debian 12's place), the copyright file and the
# changelog, and quorvane-gtk's lintian overrides.
PROGRAM_PACKAGE_FILES = {
    "quorvane": ({"usr/bin/quorvane", "usr/share/man/man1/quorvane.1.gz"}
                 | {f"{PACKAGE_UNIT_DIR[1:]}/{unit}" for unit in UNITS} | doc_files("quorvane")
                 # The README and the user's guide are the package's documentation
                 # (debian/quorvane.docs).
                 | {f"usr/share/doc/quorvane/{doc}.md.gz" for doc in ("README", "user-guide")}),
    "quorvane-gtk": GTK_FILES | doc_files("quorvane-gtk")
    | {"usr/share/lintian/overrides/quorvane-gtk"}}
# Each package with a program in it, that program (shipped stripped), and
# its -dbgsym package beside it.
PROGRAMS = {"quorvane": "usr/bin/quorvane", "quorvane-gtk": "usr/lib/quorvane/quorvane-gtk.so"}
PACKAGES = ("quorvane", "quorvane-gtk", "quorvane-dbgsym", "quorvane-gtk-dbgsym")
# Each package's control files beside control and md5sums: quorvane asks
# its debconf question and applies the answer, and on remove stops and
# disables the instances of its units; the others run nothing.
PACKAGE_SCRIPTS = {"quorvane": {"config", "templates", "postinst", "prerm", "postrm"}}
# What package.sh leaves beside the binary packages: the source package,
# dpkg-buildpackage's records of the build, and the checksums.
SOURCE_PACKAGE_FILES = ("{v}.dsc", "{v}.tar.xz", "{v}_amd64.buildinfo", "{v}_amd64.changes")
CHECKSUMS = "SHA256SUMS"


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


def check_prefix_paths(what, prefix, service, man, unit_dir=None):
    """The service starts the program under PREFIX, with --exit-code (so that
    a clock not set fails the unit) and the instance as its server, and the
    man page's FILES name the files under PREFIX, the units in UNIT_DIR
    (PREFIX/lib/systemd/system unless given)."""
    unit_dir = unit_dir or f"{prefix}/lib/systemd/system"
    starts = re.findall(r"^ExecStart=(.*)$", service, re.MULTILINE)
    if starts != [f"{prefix}/bin/quorvane --exit-code %i"]:
        raise Failure(f"{what}: the service's ExecStart is {starts}, "
                      f"not {prefix}/bin/quorvane --exit-code %i")
    files = man.partition("\n.SH FILES\n")[2].partition("\n.SH ")[0]
    named = set(re.findall(r"^\.I (\S+)$", files, re.MULTILINE))
    units = {f"{unit_dir}/{unit}" for unit in UNITS}
    wanted = {f"{prefix}/lib/quorvane/quorvane-gtk.so"} | units
    if not wanted <= named or any(not path.startswith(prefix + "/") for path in named - units):
        raise Failure(f"{what}: the man page's FILES name {sorted(named)}, not {sorted(wanted)}")


def read_text(path):
    if path.endswith(".gz"):
        with gzip.open(path, "rt", encoding="utf-8") as f:
            return f.read()
    with open(path, encoding="utf-8") as f:
        return f.read()


def case_install(args):
    root = install(args.build, args.work)
    expect_same("installed files", files_under(root), MAIN_FILES | GTK_FILES)
    program = os.path.join(root, "usr/bin/quorvane")
    if not os.access(program, os.X_OK):
        raise Failure("the installed program is not executable")
    prefix = os.path.join(root, "usr")
    check_prefix_paths("installed with --prefix " + prefix, prefix,
                       read_text(os.path.join(prefix, "lib/systemd/system/quorvane@.service")),
                       read_text(os.path.join(prefix, "share/man/man1/quorvane.1.gz")))


def build_env(**changes):
    """This environment without SOURCE_DATE_EPOCH (dpkg-buildpackage takes
    the time from debian/changelog), with CHANGES."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env.update(changes)
    return env


def package_script(args, out, *options, **env):
    """scripts/package.sh [OPTIONS] OUT: the paths it printed."""
    script = os.path.join(args.source, "scripts", "package.sh")
    return run(script, *options, out, timeout=900, env=build_env(**env)).splitlines()


def debs_in(folder, version):
    """The .deb files package.sh left in FOLDER: {name: path}."""
    debs = {name: os.path.join(folder, name) for name in os.listdir(folder)
            if name.endswith(".deb")}
    expect_same("packages", set(debs), {f"{package}_{version}_amd64.deb" for package in PACKAGES})
    return debs


def deb_files(deb):
    """The data tar of DEB and the files (not folders) it holds."""
    data = tar_of("dpkg-deb", "--fsys-tarfile", deb)
    return data, {e.name.lstrip("./") for e in data.getmembers() if not e.isdir()}


# Beside the program in the zip: the read-me, the manual, the licence and the
# hourly task for the Task Scheduler.
ZIP_DOCS = ("README.txt", "MANUAL.txt", "LICENSE.txt", "quorvane-task.xml")


def zip_files(version):
    name = f"quorvane-{version}-win64"
    return {f"{name}/{file}" for file in ("quorvane.exe",) + ZIP_DOCS}


def windows_outputs(version):
    """What cpack leaves for the Windows build: the zip, the symbols file and
    the installer."""
    return {f"quorvane-{version}-win64.zip", f"quorvane-{version}-win64.debug",
            f"quorvane-{version}-x64.msi"}


# A configure-time placeholder (@NAME@) that nothing filled in.
PLACEHOLDER = re.compile(r"@[A-Za-z_][A-Za-z0-9_]*@")


def expect_no_placeholder(what, text):
    left = sorted(set(PLACEHOLDER.findall(text)))
    if left:
        raise Failure(f"{what} has placeholders left in it: {left}")


def elf_build_id(path):
    found = re.findall(r"Build ID: ([0-9a-f]+)", run("readelf", "-n", path))
    if len(found) != 1:
        raise Failure(f"{path} has {len(found)} build ids, not one")
    return found[0]


def elf_sections(path):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run("readelf", "-S", "-W", path),
                          re.MULTILINE))


def debug_file(build_id):
    return f"usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"


def check_report_lookup(root, address_for_run):
    """A real last-chance report of the packaged program (its outcome line
    cannot be written: standard output is /dev/full), its address turned into
    the raising function with the -dbgsym package's file: by addr2line on that
    file, and by gdb on the program, finding the file by the build id."""
    program = os.path.join(root, PROGRAMS["quorvane"])
    with open("/dev/full", "w") as full:
        done = subprocess.run(NO_CLOCK + [program, address_for_run],
                              stdin=subprocess.DEVNULL, stdout=full,
                              stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
    found = re.search(r"^Exception EInOutError in module quorvane at ([0-9A-F]{8})\.$",
                      done.stderr, re.MULTILINE)
    if done.returncode != 1 or not found:
        raise Failure(f"writing to /dev/full: exit {done.returncode}, stderr {done.stderr!r}")
    address = "0x" + found.group(1)
    symbols = os.path.join(root, debug_file(elf_build_id(program)))
    lines = run("addr2line", "-f", "-C", "-i", "-e", symbols, address).splitlines()
    print(f"report at {address}; addr2line:\n  " + "\n  ".join(lines))
    if not any(line.startswith("quorvane::LinuxWindowing::ShowOutcomeBox(") for line in lines[0::2]):
        raise Failure(f"addr2line does not name LinuxWindowing::ShowOutcomeBox at {address}")
    symbol = run("gdb", "-batch", "-nx", "-iex",
                 f"set debug-file-directory {os.path.join(root, 'usr/lib/debug')}",
                 "-ex", f"info symbol {address}", program).strip()
    print(f"gdb info symbol {address}: {symbol}")
    if not symbol.startswith("quorvane::LinuxWindowing::ShowOutcomeBox("):
        raise Failure(f"gdb does not name LinuxWindowing::ShowOutcomeBox at {address}: {symbol}")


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


def check_copyright(what, text, args, maintainer):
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
    if header.get("Upstream-Contact") != maintainer:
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


# The glibc release that first had each version the loader checks that has
# no number of its own: packed relative relocations.
GLIBC_UNNUMBERED = {"GLIBC_ABI_DT_RELR": "2.36"}


def glibc_needed(path):
    """The highest glibc version an ELF file asks the C library or the
    loader for (GLIBC_2.x, and GLIBC_ABI_DT_RELR as the release that has it)."""
    highest = None
    for name in re.findall(r"Name: (GLIBC_\S+)", run("readelf", "--version-info", "-W", path)):
        version = GLIBC_UNNUMBERED.get(name) or re.fullmatch(r"GLIBC_([0-9.]+)", name)
        if version is None:
            raise Failure(f"{path} needs {name}, a glibc version this test does not know")
        version = version if isinstance(version, str) else version.group(1)
        if highest is None or version_above(version, highest):
            highest = version
    return highest


def version_above(one, other):
    return subprocess.run(["dpkg", "--compare-versions", one, "gt", other],
                          stdin=subprocess.DEVNULL).returncode == 0


def libc_bound(depends):
    """The version X of "libc6 (>= X)" in a Depends field."""
    found = re.findall(r"(?:^|,)\s*libc6 \(>= ([^)]+)\)", depends)
    if len(found) != 1:
        raise Failure(f"Depends {depends!r} does not name libc6 (>= X) once")
    return found[0]


def case_deb(args):
    debs = debs_in(args.packages, args.version)
    main_deb = f"quorvane_{args.version}_amd64.deb"
    gtk_deb = f"quorvane-gtk_{args.version}_amd64.deb"
    epoch = release_epoch(args)

    def field(deb, name):
        return run("dpkg-deb", "--field", deb, name).strip()

    # Every package unpacked into one root, for the programs and their symbols.
    root = os.path.join(args.work, "root")
    for deb in debs.values():
        run("dpkg-deb", "-x", deb, root)
    # A -dbgsym package holds its program's debug information, by the build
    # id the stripped program it ships beside carries, and names that id.
    wanted_files = dict(PROGRAM_PACKAGE_FILES)
    for package, program in PROGRAMS.items():
        build_id = elf_build_id(os.path.join(root, program))
        symbols = debug_file(build_id)
        dbgsym = package + "-dbgsym"
        wanted_files[dbgsym] = {symbols, f"usr/share/doc/{dbgsym}"}
        if os.readlink(os.path.join(root, f"usr/share/doc/{dbgsym}")) != package:
            raise Failure(f"usr/share/doc/{dbgsym} is not a link to {package}")
        if elf_sections(os.path.join(root, program)) & {".symtab", ".debug_info"}:
            raise Failure(f"{program} is not stripped")
        if ".debug_info" not in elf_sections(os.path.join(root, symbols)) or \
                elf_build_id(os.path.join(root, symbols)) != build_id:
            raise Failure(f"{symbols} does not carry {program}'s debug information")
        dbgsym_deb = f"{dbgsym}_{args.version}_amd64.deb"
        for name, value in (("Depends", f"{package} (= {args.version})"), ("Section", "debug"),
                            ("Build-Ids", build_id)):
            if field(debs[dbgsym_deb], name) != value:
                raise Failure(f"{dbgsym_deb}: {name} is {field(debs[dbgsym_deb], name)!r}, "
                              f"not {value!r}")
        print(f"{program}: build id {build_id}, its symbols in {dbgsym_deb}")
    check_report_lookup(root, args.address)

    members = {}
    maintainer = field(debs[main_deb], "Maintainer")
    for package in PACKAGES:
        name, wanted = f"{package}_{args.version}_amd64.deb", wanted_files[package]
        data, files = deb_files(debs[name])
        entries = data.getmembers()
        expect_same(name, files, wanted)
        # The same bytes from every build: the release's time, root's files.
        odd = [(e.name, e.mtime, e.uid, e.gid) for e in entries
               if e.mtime != epoch or e.uid != 0 or e.gid != 0]
        if odd:
            raise Failure(f"{name}: entries not at {args.release_date} or not root's: {odd[:5]}")
        members[name] = {e.name.lstrip("./"): data.extractfile(e).read()
                         for e in entries if e.isfile()}
        control = tar_of("dpkg-deb", "--ctrl-tarfile", debs[name])
        expect_same(f"{name} control files",
                    {e.name.lstrip("./") for e in control.getmembers() if not e.isdir()},
                    {"control", "md5sums"} | PACKAGE_SCRIPTS.get(package, set()))
        if field(debs[name], "Maintainer") != maintainer:
            raise Failure(f"{name}: Maintainer is {field(debs[name], 'Maintainer')!r}, "
                          f"{main_deb}'s {maintainer!r}")

    # The changelog's top entry is this version, of the release's date
    # (CMakeLists.txt's), signed by the maintainer.
    for package in ("quorvane", "quorvane-gtk"):
        name = f"{package}_{args.version}_amd64.deb"
        files = members[name]
        check_copyright(f"{name} copyright",
                        files[f"usr/share/doc/{package}/copyright"].decode("utf-8"), args,
                        maintainer)
        changelog = gunzip_reproducibly(f"{name} changelog.gz",
                                        files[f"usr/share/doc/{package}/changelog.gz"])
        first = changelog.splitlines()[0]
        if not first.startswith(f"quorvane ({args.version}) "):
            raise Failure(f"{name}: the changelog's top entry is {first!r}")
        signed = re.search(r"^ -- (.+?)  (.+)$", changelog, re.MULTILINE)
        if not signed or signed.group(1) != maintainer or \
                email.utils.parsedate_to_datetime(signed.group(2)).timestamp() != epoch:
            raise Failure(f"{name}: the top entry is not signed by {maintainer} on "
                          f"{args.release_date}: {signed and signed.group(0)!r}")
    man = gunzip_reproducibly("quorvane.1.gz",
                              members[main_deb]["usr/share/man/man1/quorvane.1.gz"])
    expect_no_placeholder("the man page", man)
    title = man.splitlines()[0]
    if not title.startswith(f'.TH QUORVANE 1 "{args.release_date}" '):
        raise Failure(f"the man page's title line is {title!r}, not dated {args.release_date}")
    sections = re.findall(r"^\.SH (.+)$", man, re.MULTILINE)
    for section in ("OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "NOTES",
                    "SECURITY AND ACCURACY"):
        if section not in sections:
            raise Failure(f"the man page has no {section} section: {sections}")
    # groff's escapes aside, what the page must say.
    plain = man.replace("\\-", "-")
    expect_told("the man page", plain, (
        ("DISPLAY", r"^\.BR DISPLAY \", \" WAYLAND_DISPLAY$"), ("TZ", r"^\.B TZ$"),
        ("the options", r"^\.B --print\n(.*\n)*\.B --exit-code\n(.*\n)*\.B --help\n(.*\n)*"
                        r"\.B --version\n"),
        ("--print's whole seconds", r"resolution is whole seconds"),
        ("the status of a clock not set", r"^\.B 2\nWith\n\.BR --exit-code :\nthe clock was not set"),
        ("that further arguments are ignored", r"further arguments are ignored"),
        ("the timer", r"^systemctl enable --now quorvane@time\.example\.org\.timer$"),
        ("a cron line", r"^17 \* \* \* \* root /usr/bin/quorvane time\.example\.org "),
        ("other time services", r"systemd-timesyncd"),
        ("the file capability's reach", r"every local user can set the clock"),
        ("the debconf question", r"^dpkg-reconfigure quorvane$"),
        ("the group's recipe for a build from source",
         r"^groupadd --system quorvane\nchgrp quorvane /usr/bin/quorvane\nchmod 0750 "
         r"/usr/bin/quorvane\nsetcap cap_sys_time\+p /usr/bin/quorvane$"),
        ("two seconds behind", r"up to two seconds behind"),
        ("the time service's polkit action", r"^\.BR org\.freedesktop\.timedate1\.set-time ,$"),
        ("a polkit rule for a group", r'^    if \(action\.id == "org\.freedesktop\.timedate1\.set-time" &&\n'
                                      r'        subject\.isInGroup\("timesetters"\)\) \{$'),
        ("that NTP refuses", r"^\.RB \( \"Automatic time synchronization is enabled\" \),$")))
    check_prefix_paths(main_deb, "/usr",
                       members[main_deb]["lib/systemd/system/quorvane@.service"].decode(), man,
                       unit_dir=PACKAGE_UNIT_DIR)

    # A server installs the program without any GUI library: the C library
    # (the capability calls are the kernel's own, the C++ run-time is linked
    # in), and what the maintainer scripts use; setcap is recommended, and so
    # is libsystemd0, whose D-Bus client is loaded (dlopen, which
    # dpkg-shlibdeps cannot see) when the time service sets the clock.
    main_depends = field(debs[main_deb], "Depends")
    named = set(re.findall(r"(?:^|[,|])\s*([a-z0-9][a-z0-9.+-]*)", main_depends))
    expect_same(f"{main_deb} Depends ({main_depends})", named,
                {"libc6", "adduser", "debconf", "debconf-2.0"})
    recommends = field(debs[main_deb], "Recommends")
    if recommends != "libcap2-bin, libsystemd0":
        raise Failure(f"{main_deb} recommends {recommends!r}, not libcap2-bin and libsystemd0")
    gtk_depends = field(debs[gtk_deb], "Depends")
    for needed in ("libgtk-3-0", "libc6", f"quorvane (= {args.version})"):
        if needed not in gtk_depends:
            raise Failure(f"{gtk_deb} does not depend on {needed}: {gtk_depends}")
    # The loader refuses a program that needs a newer glibc than it is: each
    # package's libc6 bound is at least the highest version its files need.
    for name, depends in ((main_deb, main_depends), (gtk_deb, gtk_depends)):
        package = name.partition("_")[0]
        needed = glibc_needed(os.path.join(root, PROGRAMS[package]))
        bound = libc_bound(depends)
        print(f"{name}: needs glibc {needed}, depends on libc6 (>= {bound})")
        if version_above(needed, bound):
            raise Failure(f"{name} needs glibc {needed} but depends on libc6 (>= {bound})")


def case_lintian(args):
    """lintian, pedantic, on the source package and every binary package
    (through the .changes): nothing above info. Its notes are shown, with
    the overrides the packages carry and their reasons."""
    lintian = shutil.which("lintian")
    if not lintian:
        raise Failure("lintian is not installed (scripts/setup.sh test installs it)")
    changes = os.path.join(args.packages, f"quorvane_{args.version}_amd64.changes")
    # Its own exit status with --fail-on says 2 whenever an override is
    # shown: the tags themselves decide.
    done = subprocess.run([lintian, "--display-info", "--pedantic", "--show-overrides",
                           "--fail-on", "none", changes],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT)
    print(f"lintian {os.path.basename(changes)} (exit {done.returncode}):")
    print(done.stdout.rstrip() or "  (nothing to report)")
    checked = set(re.findall(r"^[A-Z]: (\S+?)(?: source)?:", done.stdout, re.MULTILINE))
    above_info = [line for line in done.stdout.splitlines() if line.startswith(("E: ", "W: "))]
    if done.returncode != 0 or above_info:
        raise Failure(f"lintian ({done.returncode}) reports more than notes: {above_info} "
                      f"{done.stderr[-1000:]}")
    if not checked <= set(PACKAGES) | {"quorvane"}:
        raise Failure(f"lintian speaks of packages that are not ours: {sorted(checked)}")


def copy_source(source, destination):
    """The source tree as package.sh copies it: in a git checkout the files
    git knows and those it does not ignore, otherwise all but build/."""
    os.makedirs(destination)
    if os.path.isdir(os.path.join(source, ".git")) or os.path.isfile(os.path.join(source, ".git")):
        listed = run("git", "-C", source, "ls-files", "-z", "--cached", "--others",
                     "--exclude-standard").split("\0")
        names = [name for name in listed if name and os.path.lexists(os.path.join(source, name))]
    else:
        names = [os.path.relpath(os.path.join(folder, name), source)
                 for folder, dirs, files in os.walk(source)
                 for name in files if not os.path.relpath(folder, source).startswith("build")]
    for name in names:
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=False)


def case_reproducible(args):
    """The same source, copied into a folder of another path (and of another
    length) and packaged there by its own package.sh (its copy of the tree
    under another TMPDIR, its own windows preset's build): the same source
    package, and byte-identical binary packages, Windows zip, symbols file
    and installer, with the same lines in SHA256SUMS."""
    deep = os.path.join(args.work, "a", "folder", "of", "another", "length")
    tree = os.path.join(deep, "quorvane")
    copy_source(args.source, tree)
    second = os.path.join(args.work, "second")
    run(os.path.join(tree, "scripts", "package.sh"), second, timeout=900,
        env=build_env(TMPDIR=deep))
    expect_same("the second package.sh's folder", set(os.listdir(second)),
                debian_outputs(args.version) | windows_outputs(args.version))
    check_checksums(second)
    names = sorted(debs_in(args.packages, args.version)) + [
        name.format(v=f"quorvane_{args.version}") for name in SOURCE_PACKAGE_FILES[:2]] + \
        sorted(windows_outputs(args.version))
    sums = {}
    for folder in (args.packages, second):
        with open(os.path.join(folder, CHECKSUMS), encoding="utf-8") as f:
            sums[folder] = {line.split("  ", 1)[1]: line for line in f.read().splitlines()}
    for name in names:
        with open(os.path.join(args.packages, name), "rb") as a, \
                open(os.path.join(second, name), "rb") as b:
            one, other = a.read(), b.read()
        if one != other:
            raise Failure(f"{name} differs between the two builds ({len(one)} and {len(other)} "
                          f"bytes; compare them with diffoscope)")
        if sums[args.packages][name] != sums[second][name]:
            raise Failure(f"{CHECKSUMS} has two lines for {name}")
        print(f"{name}: {len(one)} bytes, the same from both builds")


# What the service leaves open, each because the job needs it: it reaches a
# server at any address, resolved at run time...
NETWORK_ITEMS = {"PrivateNetwork", "RestrictAddressFamilies_AF_INET_INET6", "IPAddressDeny"}
# ...and sets the system clock: the capability, handed over ambient, and the
# call (capset too, in @privileged, to give the capability up); a user
# namespace's capability could not set it.
CLOCK_ITEMS = {"ProtectClock", "CapabilityBoundingSet_CAP_SYS_TIME", "AmbientCapabilities",
               "PrivateUsers", "SystemCallFilter_clock", "SystemCallFilter_privileged"}
# It reads the host's libraries, resolver configuration and zone data, read-only.
HOST_ROOT_ITEMS = {"RootDirectoryOrRootImage"}
# It runs the program where only the group quorvane may (root:quorvane 0750).
GROUP_ITEMS = {"SupplementaryGroups"}
MAX_EXPOSURE = 2.0
INSTANCE = "time.example.org"


def syscall_groups():
    """{"@group": {system call or "@group", ...}} as systemd knows them."""
    groups, group = {}, None
    for line in run("systemd-analyze", "syscall-filter").splitlines():
        if line.startswith("@"):
            group = groups.setdefault(line.strip(), set())
        elif group is not None and line.startswith("    ") and not line.strip().startswith("#"):
            group.add(line.strip())
    return groups


def unit_syscall_filter(service):
    """The system calls the service's SystemCallFilter= lines allow, applied
    in order as systemd does: the first an allow list (with @default, which
    systemd always allows), then each ~ line taking away, each other adding."""
    groups = syscall_groups()

    def expand(names):
        calls = set()
        for name in names:
            calls |= expand(groups[name]) if name.startswith("@") else {name}
        return calls

    allowed = None
    for line in re.findall(r"^SystemCallFilter=(.*)$", service, re.MULTILINE):
        deny = line.startswith("~")
        calls = expand(line.lstrip("~").split())
        if allowed is None:
            if deny:
                raise Failure("the service's first SystemCallFilter= is not an allow list")
            allowed = calls | expand(["@default"])
        elif deny:
            allowed -= calls
        else:
            allowed |= calls
    if not allowed:
        raise Failure("the service has no SystemCallFilter=")
    return allowed


# The leak checker of a sanitizer build cannot run under ptrace, and says so
# with exit 1.
LEAKS_UNTRACED = {"ASAN_OPTIONS": "detect_leaks=0"}


def traced_calls(argv, work, name, launcher=(), timeout=60):
    """The system calls a run of ARGV made (strace, its children too; started
    by LAUNCHER, whose own calls are not traced), and the run's outcome."""
    trace = os.path.join(work, f"{name}.strace")
    done = subprocess.run([*launcher, "strace", "-f", "-qq", "-o", trace, "--"] + argv,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout, env={"PATH": "/usr/bin:/bin", **LEAKS_UNTRACED})
    with open(trace, encoding="utf-8", errors="replace") as f:
        calls = {found.group(1) for found in
                 (re.match(r"^\d+\s+([a-z_0-9]+)\(", line) for line in f) if found}
    return calls, done


def case_systemd(args):
    """The service and timer as installed: systemd-analyze verify finds
    nothing; the service's exposure (systemd-analyze security, offline) is at
    most 2.0 and every item left open is one the job needs; the real program,
    run as the service would run it (its ExecStart, a clean environment), makes
    no system call outside the service's filter, with a server on loopback and
    with a name to look up."""
    root = install(args.build, args.work)
    prefix = os.path.join(root, "usr")
    units = os.path.join(prefix, "lib/systemd/system")
    instances = []
    for unit in UNITS:
        instance = os.path.join(args.work, unit.replace("@.", f"@{INSTANCE}."))
        shutil.copy(os.path.join(units, unit), instance)
        instances.append(instance)
    service = read_text(instances[0])
    # The capability is the only one, handed over ambient, to a user made for
    # the run who is in the group quorvane too.
    for name, wanted in (("DynamicUser", ["yes"]), ("AmbientCapabilities", ["CAP_SYS_TIME"]),
                         ("CapabilityBoundingSet", ["CAP_SYS_TIME"]),
                         ("SupplementaryGroups", ["quorvane"])):
        if unit_settings(service, name) != wanted:
            raise Failure(f"the service's {name}= is {unit_settings(service, name)}, not {wanted}")
    # Documentation=man:quorvane(1) is looked up in the installed pages.
    done = subprocess.run(["systemd-analyze", "verify", *instances], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT,
                          env=dict(os.environ, MANPATH=os.path.join(prefix, "share/man")))
    if done.returncode != 0 or done.stdout.strip() or done.stderr.strip():
        raise Failure(f"systemd-analyze verify ({done.returncode}): {done.stdout}{done.stderr}")
    print("systemd-analyze verify: nothing to report")

    table = run("systemd-analyze", "security", "--offline=yes", "--no-pager", instances[0])
    print(table)
    found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", table)
    if not found or float(found.group(1)) > MAX_EXPOSURE:
        raise Failure(f"exposure {found and found.group(1)}, more than {MAX_EXPOSURE}")
    items = json.loads(run("systemd-analyze", "security", "--offline=yes", "--json=short",
                           instances[0]))
    open_items = {item["json_field"] for item in items
                  if item["exposure"] is not None and float(item["exposure"]) > 0}
    needed = NETWORK_ITEMS | CLOCK_ITEMS | HOST_ROOT_ITEMS | GROUP_ITEMS
    if not open_items <= needed:
        raise Failure(f"left open though the job does not need them: {sorted(open_items - needed)}")

    # The run as the service makes it: the program the service starts, with
    # --exit-code and the instance, no display.
    program = re.search(r"^ExecStart=(\S+) --exit-code %i$", service, re.MULTILINE).group(1)
    allowed = unit_syscall_filter(service)
    with ScriptedServer(args.server, args.address, ["time;close"], args.work, max_seconds=60,
                        max_connections=2):
        served, done = traced_calls([program, "--exit-code", args.address], args.work, "server",
                                    launcher=NO_CLOCK)
    # Without CAP_SYS_TIME the clock call is refused: the unit would fail (2).
    if done.returncode != 2 or done.stdout != ":o(\n" or "clock_settime" not in served:
        raise Failure(f"the run against {args.address}: exit {done.returncode}, stdout "
                      f"{done.stdout!r}, clock_settime {'made' if 'clock_settime' in served else 'never made'}")
    # Under the address families the service allows (its
    # RestrictAddressFamilies=, applied as systemd applies it), the program
    # reaches a server on [::1].
    families = re.search(r"^RestrictAddressFamilies=(.*)$", service, re.MULTILINE).group(1).split()
    with ScriptedServer(args.server, "[::1]", ["time;close"], args.work, name="ipv6",
                        max_seconds=60, max_connections=2) as server:
        ipv6, done = traced_calls([program, "[::1]"], args.work, "ipv6",
                                  launcher=NO_CLOCK + [args.families, *families, "--"])
        seen = server.connections()
    reason = "quorvane: [::1]: Cannot set the clock: Operation not permitted\n"
    if done.returncode != 0 or done.stdout != ":o(\n" or done.stderr != reason or seen != 2:
        raise Failure(f"the run against [::1] under RestrictAddressFamilies={' '.join(families)}: "
                      f"exit {done.returncode}, stdout {done.stdout!r}, stderr "
                      f"{done.stderr[-500:]!r}, {seen} connections")
    print(f"under RestrictAddressFamilies={' '.join(families)}: [::1] reached, {seen} connections")
    # A name that no server knows, asked of a name server on loopback that
    # answers "no such name" (private network and mount namespaces).
    looked_up, done = traced_calls([program, "--exit-code", "quorvane-service.test"], args.work,
                                   "lookup", launcher=NO_CLOCK + [args.resolver, "--"])
    if done.returncode != 2 or done.stdout != ":o(\n" or "socket" not in looked_up:
        raise Failure(f"the run with a lookup: exit {done.returncode}, stdout {done.stdout!r}, "
                      f"stderr {done.stderr[-500:]!r}")
    outside = sorted((served | ipv6 | looked_up) - allowed)
    print(f"system calls made: {len(served | ipv6 | looked_up)}; outside the service's filter: "
          f"{outside or 'none'}")
    if outside:
        raise Failure(f"the program makes system calls the service refuses: {outside}")


def case_installed_box(args):
    """The installed program finds the installed plugin and icons: its box
    comes up with the program's icon and closes with Enter. Nothing listens
    on the address, so the box reads ":o(" and standard error says why."""
    root = install(args.build, args.work)
    program = os.path.join(root, "usr/bin/quorvane")
    with XSession(os.path.join(args.work, "artifacts")) as session:
        _, err = show_and_close_gtk_box(session, "enter", NO_CLOCK + [program, args.address])
    expected = f"quorvane: {args.address}: Socket Error # 10061 Connection refused."
    if err.strip() != expected:
        raise Failure(f"stderr {err.strip()!r}, expected {expected!r}")


def case_script(args):
    """scripts/package.sh, as the user's guide gives it, into a folder of its own:
    it prints the path of every file in that folder, and that is the source
    package, every .deb, dpkg-buildpackage's records of the build, the zip
    and its symbols file, and SHA256SUMS with the checksum of every other
    one; the packages of the programs hold their files. The other Debian
    cases take the packages it made here."""
    out = os.path.join(args.work, "packages")
    listed = package_script(args, out)
    present = sorted(os.path.join(out, name) for name in os.listdir(out))
    if listed != present:
        raise Failure(f"package.sh printed {listed}, the folder holds {present}")
    folders = [path for path in present if not os.path.isfile(path)]
    if folders:
        raise Failure(f"package.sh left folders among the packages: {folders}")
    windows = f"quorvane-{args.version}-win64"
    expect_same("package.sh's folder", {os.path.basename(path) for path in present},
                debian_outputs(args.version) | windows_outputs(args.version))
    check_checksums(out)
    for package, files in PROGRAM_PACKAGE_FILES.items():
        name = f"{package}_{args.version}_amd64.deb"
        expect_same(name, deb_files(os.path.join(out, name))[1], files)
    with zipfile.ZipFile(os.path.join(out, windows + ".zip")) as z:
        expect_same(windows + ".zip", set(z.namelist()), zip_files(args.version))
    print("package.sh made:\n" + "\n".join(listed))


def debian_outputs(version):
    """What package.sh --no-windows leaves: the Debian packages, source and
    binary, the build's records, and the checksums."""
    return ({f"{package}_{version}_amd64.deb" for package in PACKAGES} | {CHECKSUMS}
            | {name.format(v=f"quorvane_{version}") for name in SOURCE_PACKAGE_FILES})


def check_checksums(folder):
    """FOLDER's SHA256SUMS has one line for every other file in it, in
    sha256sum's own form, with that file's SHA-256."""
    with open(os.path.join(folder, CHECKSUMS), encoding="utf-8") as f:
        lines = f.read().splitlines()
    sums = {}
    for line in lines:
        found = re.fullmatch(r"([0-9a-f]{64})  ([^/\s]+)", line)
        if not found or found.group(2) in sums:
            raise Failure(f"{CHECKSUMS}: line {line!r} is not one file's SHA-256")
        sums[found.group(2)] = found.group(1)
    expect_same(CHECKSUMS, set(sums), set(os.listdir(folder)) - {CHECKSUMS})
    for name, digest in sorted(sums.items()):
        with open(os.path.join(folder, name), "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                raise Failure(f"{CHECKSUMS} gives {name} a checksum it does not have")
    print(f"{CHECKSUMS}: {len(sums)} files, every checksum right")


# Where the installed program is, in the Debian system of the chroot case.
INSTALLED = "/usr/bin/quorvane"
QUESTION = "quorvane/group-sets-clock"
GROUP = "quorvane"
# The package's promise for each answer: owner, group and mode of the
# program, its file capability (getcap's words), and the statoverride.
STATE_YES = ("root:quorvane 750", "cap_sys_time=p", f"root quorvane 750 {INSTALLED}")
STATE_NO = ("root:root 755", "", "")
# The first user number systemd gives a user made for a run (DynamicUser=).
DYNAMIC_UID = 61184
# Outside what the package may leave after its purge: dpkg's and debconf's
# own records, logs, the packages copied in, run-time state (adduser's lock;
# /run is a tmpfs on a running system), and the system group, which stays on
# purpose (files elsewhere may belong to it).
PURGE_MAY_CHANGE = ("var/lib/dpkg/", "var/cache/debconf/", "var/log/", "tmp/", "run/",
                    "etc/group", "etc/gshadow")


class DebianSystem:
    """A throwaway Debian system, unpacked from the base that
    tests/support/debian_base.sh made, for dpkg to install the packages into.
    Nothing runs there but dpkg, debconf and the maintainer scripts: no
    service starts (policy-rc.d refuses every one, and the package asks for
    none), the program is never run, and the system has no /dev/rtc."""

    def __init__(self, base, root):
        self.root = root
        os.makedirs(root)
        run("tar", "-xpf", base, "-C", root, "--numeric-owner")
        if glob.glob(os.path.join(root, "dev", "rtc*")):
            raise Failure(f"the base system {base} has a hardware clock device")
        policy = os.path.join(root, "usr/sbin/policy-rc.d")
        with open(policy, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n# No service starts in this test system.\nexit 101\n")
        os.chmod(policy, 0o755)

    def run(self, *argv, answer=None, frontend="noninteractive", userspec=None, check=True):
        """ARGV in the system (chroot), with a clean environment: the
        CompletedProcess. ANSWER is what a user types at the terminal."""
        chroot = ["chroot"] + ([f"--userspec={userspec}"] if userspec else [])
        done = subprocess.run(
            chroot + [self.root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C",
                      f"DEBIAN_FRONTEND={frontend}", *argv],
            input=answer or "", capture_output=True, text=True, timeout=TIMEOUT)
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(argv)} in the test system failed ({done.returncode}): "
                          f"{done.stdout[-1000:]}{done.stderr[-1000:]}")
        return done

    def copy_in(self, path):
        shutil.copy(path, os.path.join(self.root, "tmp"))
        return "/tmp/" + os.path.basename(path)

    def preseed(self, value):
        self.run("debconf-set-selections", answer=f"quorvane {QUESTION} boolean {value}\n")

    def state(self):
        """(owner:group mode, capability, statoverride) of the program."""
        mode = self.run("stat", "-c", "%U:%G %a", INSTALLED).stdout.strip()
        capability = run("getcap", self.root + INSTALLED).partition(" ")[2].strip()
        override = self.run("dpkg-statoverride", "--list", INSTALLED, check=False).stdout.strip()
        return mode, capability, override

    def database(self, name):
        """{name: fields} of /etc/passwd or /etc/group in the system."""
        with open(os.path.join(self.root, "etc", name), encoding="utf-8") as f:
            return {line.split(":")[0]: line.rstrip("\n").split(":") for line in f if line.strip()}

    def snapshot(self):
        """Every path of the system but those PURGE_MAY_CHANGE, with its
        type, mode, owner and content."""
        found = {}
        for folder, folders, names in os.walk(self.root):
            for name in folders + names:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, self.root)
                if relative.startswith(PURGE_MAY_CHANGE):
                    continue
                info = os.lstat(path)
                content = os.readlink(path) if os.path.islink(path) else None
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        content = hashlib.sha256(f.read()).hexdigest()
                found[relative] = (info.st_mode, info.st_uid, info.st_gid, content)
        return found


def unit_settings(service, name):
    return " ".join(re.findall(rf"^{name}=(.*)$", service, re.MULTILINE)).split()


def check_service_runs_program(system, state):
    """The timer's service, as installed, can run the program: systemd can
    make its user (it refuses a user of the name of a group that exists
    without a user of that name; unnamed, the user takes the unit's name),
    every supplementary group it names exists, and a user made for the run
    (a number of systemd's range, those groups beside its own) may execute
    the program. When the program is its group's alone, the same user
    without those groups may not: the group is what lets the service in."""
    with open(os.path.join(system.root, PACKAGE_UNIT_DIR[1:], "quorvane@.service"),
              encoding="utf-8") as f:
        service = f.read()
    users, groups = system.database("passwd"), system.database("group")
    user = (unit_settings(service, "User") or ["quorvane"])[-1]
    if user in groups and user not in users:
        raise Failure(f"the service's user {user} is the name of a group: systemd refuses it")
    supplementary = unit_settings(service, "SupplementaryGroups")
    missing = [group for group in supplementary if group not in groups]
    if missing:
        raise Failure(f"the service's supplementary groups {missing} do not exist")
    member = ",".join(groups[group][2] for group in supplementary)

    def executes(with_groups):
        userspec = f"{DYNAMIC_UID}:{DYNAMIC_UID}"
        argv = ["--groups=" + member] if with_groups and member else []
        done = subprocess.run(["chroot", f"--userspec={userspec}", *argv, system.root,
                               "test", "-x", INSTALLED], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
        return done.returncode == 0

    if not executes(True):
        raise Failure(f"the service's user (groups {supplementary}) cannot run {INSTALLED} "
                      f"({state[0]})")
    if state == STATE_YES and executes(False):
        raise Failure(f"{INSTALLED} ({state[0]}) is open to users outside the group")


def previous_version(deb, work):
    """DEB as the previous version, 1.2.0~previous: the same files and
    maintainer scripts, the version lowered, so that installing DEB after it
    is an upgrade."""
    tree = os.path.join(work, "previous")
    run("dpkg-deb", "-R", deb, tree)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control, encoding="utf-8") as f:
        text = f.read()
    old = re.search(r"^Version: (.+)$", text, re.MULTILINE).group(1)
    with open(control, "w", encoding="utf-8") as f:
        f.write(text.replace(f"Version: {old}\n", f"Version: {old}~previous\n"))
    out = os.path.join(work, f"quorvane_{old}~previous_amd64.deb")
    run("dpkg-deb", "--build", "--root-owner-group", tree, out)
    return out


def case_chroot(args):
    """The quorvane package in a Debian 12 system of its own, as an
    administrator uses it: installed with the question answered yes, then
    upgraded from the previous version, reinstalled, reconfigured (no, then
    yes, typed at debconf's terminal prompt), removed and purged; installed
    answered no; beside an administrator's own statoverride; and without
    setcap. After each step: the program's owner, group, mode, capability
    and statoverride, the group, and that the timer's service can run the
    program; after the purge, nothing of the package left."""
    started = time.monotonic()
    base = run(os.path.join(args.source, "tests/support/debian_base.sh"), "--cached").strip()
    deb = os.path.join(args.packages, f"quorvane_{args.version}_amd64.deb")
    system = DebianSystem(base, os.path.join(args.work, "root"))
    current, previous = system.copy_in(deb), system.copy_in(previous_version(deb, args.work))
    clean = system.snapshot()

    def expect(step, wanted, by_the_package=True):
        state = system.state()
        print(f"{step}: {state}")
        if state != wanted:
            raise Failure(f"{step}: the program is {state}, expected {wanted}")
        group = system.database("group").get(GROUP)
        if not group or int(group[2]) >= 1000:
            raise Failure(f"{step}: no system group {GROUP} ({group})")
        if by_the_package:
            check_service_runs_program(system, state)

    def dpkg(*argv):
        done = system.run("dpkg", *argv)
        return done.stdout + done.stderr

    def reconfigure(typed):
        done = system.run("dpkg-reconfigure", "quorvane", answer=typed + "\n", frontend="teletype")
        if "Should members of the group quorvane be allowed to set the clock?" not in done.stdout:
            raise Failure(f"dpkg-reconfigure did not ask the question: {done.stdout[-1000:]}")

    system.preseed("true")
    dpkg("-i", previous)
    expect("installed 1.2.0~previous, answered yes", STATE_YES)
    dpkg("-i", current)
    expect(f"upgraded to {args.version}", STATE_YES)
    dpkg("-i", current)
    expect("reinstalled", STATE_YES)
    reconfigure("no")
    expect("reconfigured, no", STATE_NO)
    reconfigure("yes")
    expect("reconfigured, yes", STATE_YES)

    dpkg("--remove", "quorvane")
    if os.path.lexists(system.root + INSTALLED):
        raise Failure("the program is still there after the remove")
    dpkg("--purge", "quorvane")
    left = [system.run("dpkg-statoverride", "--list", check=False).stdout.strip(),
            system.run("debconf-show", "quorvane").stdout.strip()]
    if any(left):
        raise Failure(f"after the purge: statoverrides {left[0]!r}, debconf answers {left[1]!r}")
    after = system.snapshot()
    changed = sorted(path for path in set(clean) | set(after) if clean.get(path) != after.get(path))
    if changed:
        raise Failure(f"the purge left {changed[:10]}")
    print("purged: no statoverride, no debconf answer, no file of the package left")

    system.preseed("false")
    dpkg("-i", current)
    expect("installed, answered no", STATE_NO)
    dpkg("--purge", "quorvane")

    # The administrator's own override wins over the answer, and is said.
    system.run("dpkg-statoverride", "--add", "root", "root", "0700", INSTALLED)
    system.preseed("true")
    said = dpkg("-i", current)
    expect("beside the administrator's statoverride, answered yes",
           ("root:root 700", "", f"root root 700 {INSTALLED}"), by_the_package=False)
    if "statoverride of the administrator's" not in said:
        raise Failure(f"the install does not say it left the override alone: {said[-1000:]}")
    dpkg("--purge", "quorvane")
    system.run("dpkg-statoverride", "--remove", INSTALLED)

    # Without setcap: the group's program, no capability, and why.
    dpkg("--purge", "libcap2-bin")
    system.preseed("true")
    said = dpkg("-i", current)
    expect("answered yes, without setcap", ("root:quorvane 750", "", STATE_YES[2]))
    if "setcap is not installed" not in said:
        raise Failure(f"the install does not say setcap is missing: {said[-1000:]}")
    shutil.rmtree(system.root)
    print(f"chroot case: {time.monotonic() - started:.1f} s")


def pe_facts(path):
    """(subsystem, resource type ids, names of the icon groups, {type id:
    resource 1 of that type} for the manifest (24), the version record (16)
    and the message table (11), the file's bytes) of a PE32+ file."""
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

    return subsystem, set(types), group_icons, {t: resource(t, 1) for t in (11, 16, 24)}, data


def version_record(data):
    """The version record (VS_VERSIONINFO) as Explorer reads it: (file
    version, product version) of its fixed part, as 4-tuples, and {name:
    value} of its string tables."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = data.index(b"\0\0", at + 6)
        while (end - at - 6) % 2:
            end = data.index(b"\0\0", end + 1)
        key = data[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        children, child = [], (value_at + size + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
        return key, data[value_at:value_at + size], children

    key, fixed, children = node(0)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise Failure(f"the version record starts with {key!r}, not a VS_VERSION_INFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, entries in tables:
                for entry, value, _ in entries:
                    strings[entry] = value.decode("utf-16-le").rstrip("\0")
    return quad(file_ms, file_ls), quad(product_ms, product_ls), strings


def message_table(data):
    """{message id: text} of a message table resource (MESSAGE_RESOURCE_DATA)."""
    messages = {}
    blocks = struct.unpack_from("<I", data)[0]
    for i in range(blocks):
        low, high, at = struct.unpack_from("<III", data, 4 + 12 * i)
        for message in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", data, at)
            text = data[at + 4:at + length]
            messages[message] = (text.decode("utf-16-le") if flags & 1 else
                                 text.decode("cp1252")).rstrip("\0")
            at += length
    return messages


TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"


def check_task(data, manual, version):
    """The zip's Task Scheduler task: as the Task Scheduler exports one
    (UTF-16 with a byte order mark, CRLF), in the task namespace, schema 1.2
    or later, with every setting the hourly run needs, and the program and
    file paths the manual's one-line command uses."""
    if not data.startswith(b"\xff\xfe"):
        raise Failure("quorvane-task.xml does not start with UTF-16's byte order mark (LE)")
    text = data[2:].decode("utf-16-le")
    if text.count("\n") != text.count("\r\n") or text.count("\r") != text.count("\n"):
        raise Failure("quorvane-task.xml has line ends other than CRLF")
    if not text.startswith('<?xml version="1.0" encoding="UTF-16"?>'):
        raise Failure("quorvane-task.xml does not declare itself UTF-16")
    task = ElementTree.fromstring(data)
    if task.tag != TASK_NS + "Task":
        raise Failure(f"quorvane-task.xml's root is {task.tag}, not the task namespace's Task")
    if tuple(int(n) for n in task.get("version", "1.0").split(".")) < (1, 2):
        raise Failure(f"task schema version {task.get('version')}, not 1.2 or later")

    triggers = [e.tag for e in task.find(TASK_NS + "Triggers")]
    if triggers != [TASK_NS + "TimeTrigger", TASK_NS + "BootTrigger"]:
        raise Failure(f"the task's triggers are {triggers}, not a time trigger and a start-up "
                      "trigger")
    # The same folder for every version, the installer's.
    folder = "C:\\Program Files\\Quorvane"
    # (what, path below Task, the one value it must have)
    for fact, path, wanted in (
            ("hourly", "Triggers/TimeTrigger/Repetition/Interval", "PT1H"),
            ("repeated without end", "Triggers/TimeTrigger/Repetition/StopAtDurationEnd", "false"),
            ("a random delay of up to an hour", "Triggers/TimeTrigger/RandomDelay", "PT1H"),
            ("the trigger enabled", "Triggers/TimeTrigger/Enabled", "true"),
            # A trigger waits for its start boundary: no clock that has fallen
            # back (a dead CMOS battery, a fresh VM) may be behind this one.
            ("a start no clock is behind", "Triggers/TimeTrigger/StartBoundary",
             "1980-01-01T00:00:00"),
            ("the start-up trigger enabled", "Triggers/BootTrigger/Enabled", "true"),
            ("a start-up run two minutes after the start", "Triggers/BootTrigger/Delay", "PT2M"),
            ("as LOCAL SERVICE", "Principals/Principal/UserId", "S-1-5-19"),
            ("no elevation asked", "Principals/Principal/RunLevel", "LeastPrivilege"),
            ("on battery", "Settings/DisallowStartIfOnBatteries", "false"),
            ("on going to battery", "Settings/StopIfGoingOnBatteries", "false"),
            ("no second instance", "Settings/MultipleInstancesPolicy", "IgnoreNew"),
            ("a time limit", "Settings/ExecutionTimeLimit", "PT5M"),
            ("a missed run made up", "Settings/StartWhenAvailable", "true"),
            ("the task enabled", "Settings/Enabled", "true"),
            ("the program", "Actions/Exec/Command", f'"{folder}\\quorvane.exe"'),
            ("the exit code and the server", "Actions/Exec/Arguments",
             "--exit-code time.nist.gov")):
        found = task.findall(TASK_NS + path.replace("/", "/" + TASK_NS))
        if [e.text for e in found] != [wanted]:
            raise Failure(f"the task's {path} is {[e.text for e in found]}, not {wanted!r} "
                          f"({fact})")
    trigger = task.find(f"{TASK_NS}Triggers/{TASK_NS}TimeTrigger")
    if trigger.find(TASK_NS + "EndBoundary") is not None or \
            trigger.find(f"{TASK_NS}Repetition/{TASK_NS}Duration") is not None:
        raise Failure("the trigger ends: an EndBoundary or a repetition Duration")
    # Each trigger's children in the order of the schema's sequence; the
    # start-up trigger has no boundary to wait for.
    boot = task.find(f"{TASK_NS}Triggers/{TASK_NS}BootTrigger")
    for element, order in (
            (trigger, ["Enabled", "StartBoundary", "EndBoundary", "Repetition",
                       "ExecutionTimeLimit", "RandomDelay"]),
            (boot, ["Enabled", "Repetition", "ExecutionTimeLimit", "Delay"])):
        tags = [child.tag[len(TASK_NS):] for child in element]
        if not set(tags) <= set(order) or tags != sorted(tags, key=order.index):
            raise Failure(f"the trigger's children {tags} are not in the schema's order {order}")
    principal = task.find(f"{TASK_NS}Principals/{TASK_NS}Principal")
    # Whether anyone is logged on or not: a service account's logon, never
    # one that waits for the user's.
    if principal.findtext(TASK_NS + "LogonType") not in (None, "ServiceAccount"):
        raise Failure(f"the task logs on as {principal.findtext(TASK_NS + 'LogonType')}")
    privileges = [e.text for e in principal.iter(TASK_NS + "Privilege")]
    if "SeSystemtimePrivilege" not in privileges:
        raise Failure(f"the task's required privileges {privileges} lack SeSystemtimePrivilege")
    actions = task.find(TASK_NS + "Actions")
    if actions.get("Context") != principal.get("id") or len(actions) != 1:
        raise Failure("the task's one action does not run as its principal")
    # The manual's command is one line, with the program's folder under
    # C:\Program Files, and it says which lines to change.
    command = f'schtasks /Create /TN Quorvane /XML "{folder}\\quorvane-task.xml"'
    if not re.search(rf"^ +{re.escape(command)}$", manual, re.MULTILINE):
        raise Failure(f"MANUAL.txt does not give the one line {command!r}")
    for told in (f"{folder}\\quorvane.exe", "<Command>", "<Arguments>"):
        if told not in manual:
            raise Failure(f"MANUAL.txt does not name {told!r}, which an administrator may change")


def windows_text(what, data):
    """DATA, checked to be ASCII text with Windows line ends only."""
    if b"\r\n" not in data or data.count(b"\r") != data.count(b"\n") \
            or data.count(b"\r\n") != data.count(b"\n") or not data.isascii():
        raise Failure(f"{what} is not ASCII text with CRLF line ends only")
    return data.decode("ascii").replace("\r\n", "\n")


def expect_told(what, text, facts):
    for fact, pattern in facts:
        if not re.search(pattern, text, re.MULTILINE):
            raise Failure(f"{what} does not tell {fact} (/{pattern}/)")


def make_zip(args):
    """cpack's zip and the symbols file beside it, made in WORK/packages, and
    the zip's program extracted: (exe, symbols, {file: bytes})."""
    out = os.path.join(args.work, "packages")
    run("cpack", "-G", "ZIP", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out)
    name = f"quorvane-{args.version}-win64"
    expect_same("beside the zip", {f for f in os.listdir(out) if not f.startswith("_")},
                windows_outputs(args.version))
    with zipfile.ZipFile(os.path.join(out, name + ".zip")) as z:
        expect_same("the zip", set(z.namelist()), zip_files(args.version))
        z.extract(f"{name}/quorvane.exe", args.work)
        files = {file: z.read(f"{name}/{file}") for file in ZIP_DOCS}
    return os.path.join(args.work, name, "quorvane.exe"), os.path.join(out, name + ".debug"), files


def pe_build_id(path):
    """The build id of a PE file: the signature of its CodeView (RSDS) record."""
    found = re.findall(r"format RSDS signature ([0-9a-f]+) age",
                       run("x86_64-w64-mingw32-objdump", "-p", path))
    if len(found) != 1:
        raise Failure(f"{path} has {len(found)} CodeView build ids, not one")
    return found[0]


def pe_sections(path):
    return set(re.findall(r"^\s*\d+\s+(\S+)\s", run("x86_64-w64-mingw32-objdump", "-h", path),
                          re.MULTILINE))


def case_zip(args):
    exe, symbols, files = make_zip(args)
    with open(os.path.join(args.source, "LICENSE"), "rb") as f:
        if files["LICENSE.txt"] != f.read().replace(b"\n", b"\r\n"):
            raise Failure("LICENSE.txt is not LICENSE with Windows line ends")
    # The read-me: what a user must know before the first run, and where the
    # manual is.
    expect_told("README.txt", windows_text("README.txt", files["README.txt"]), (
        ("its version", rf"^Quorvane {re.escape(args.version)} for Windows"),
        ("the manual beside it", r"^MANUAL\.txt, beside this file, is the full manual"),
        ("the default server", r"time\.nist\.gov"),
        ("the server argument", r"quorvane\.exe \S+"),
        ("the 4-second rule", r"once every 4\s+seconds"),
        ("both outcomes", r":o\).*\n(.*\n)*.*:o\("),
        ("elevation", r"administrator"),
        ("the unsigned program's warning", r"not signed(.*\n)*.*\"Run anyway\""),
        ("outbound port 37", r"[Oo]utbound TCP port 37"),
        ("the Windows Time service", r"Windows Time service(.*\n)*.*net stop w32time"),
        ("the exit code's start /wait, with the empty title", r'^ +start "" /wait quorvane\.exe'),
        ("the installer first", r"quorvane-[\d.]+-x64\.msi(.*\n)*.*quorvane-[\d.]+-win64\.zip"),
        ("sc.exe, not PowerShell's sc", r"^ +sc\.exe config w32time start= disabled"),
        ("exit code 0", r"^ +0 +the run completed"),
        ("exit code 2", r"^ +2 +with --exit-code, the clock was not set"),
        ("exit code 1", r"^ +1 +a failure"),
        ("exit code 217", r"^ +217 +the windowing layer"),
        ("no authentication", r"no authentication"),
        ("two seconds behind", r"up to two seconds\s+behind"),
        ("the licence", r"MIT licence.*\s+.*LICENSE\.txt")))
    # The manual: a user's, for Windows (no Linux commands), with the
    # scheduled runs and the symbols file.
    manual = windows_text("MANUAL.txt", files["MANUAL.txt"])
    expect_told("MANUAL.txt", manual, (
        ("its version", rf"^Quorvane {re.escape(args.version)} for Windows: the manual"),
        ("the options", r"^  --print +ask(.*\n)*  --exit-code +(.*\n)*  --help +(.*\n)*  --version +"),
        ("the options' box", r"--print show comes in a box"),
        ("the answers on a redirected output", r"standard\s+output is a file or a pipe"),
        ("/? and -?", r"--help \| --version \| /\? \| -\?"),
        ("the installer first, silent with SERVER",
         rf"^2\. Installing\n-+\nThe installer, quorvane-{re.escape(args.version)}-x64\.msi(.*\n)*"
         rf"^  msiexec /i quorvane-{re.escape(args.version)}-x64\.msi /qn SERVER=time\.example\.org$"
         rf"(.*\n)*^The zip, the manual way"),
        ("the installer's removal", rf"^  msiexec /x quorvane-{re.escape(args.version)}-x64\.msi /qn$"),
        ("Intune", r"Intune(.*\n)*.*Line-of-business app"),
        ("Group Policy", r"Group Policy(.*\n)*.*Software installation(.*\n)*.*Assigned"),
        ("the unversioned folder", r"^  C:\\Program Files\\Quorvane\\quorvane\.exe$"),
        ("the installer's checksum", rf"^ +certutil -hashfile quorvane-{re.escape(args.version)}-x64\.msi SHA256$"),
        ("start with the empty title", r'^  start "" /wait quorvane\.exe time\.example\.org$'),
        ("start with a quoted path", r'^  start "" /wait "C:\\Program Files\\Quorvane\\quorvane\.exe"'),
        ("sc.exe, not PowerShell's sc", r"^  sc\.exe config w32time start= disabled$"),
        ("the results in decimal, 0 and 2",
         r"schtasks shows the last result in decimal(.*\n)*.*0 the clock\s+was set, 2 it was not"),
        ("the XPath query that needs no registered source",
         r"""^  Get-WinEvent -LogName Application -FilterXPath "\*\[System\[Provider\[@Name='Quorvane'\]\]\]" -MaxEvents 10$"""),
        ("the elevation asked by the run", r"asks Windows to start it again with\s+full rights"),
        ("a declined elevation", r'"Elevation declined"'),
        ("the unseen report's event", r"level Error, event ID\s+101"),
        ("the start-up trigger", r"two minutes after each start of the system"),
        ("exit code 2", r"^  2 +with --exit-code, the clock was not set"),
        ("the scheduled task", r"schtasks /Create"),
        ("no box where nobody can see it", r"shows no box at all"),
        ("IPv6, and how a name's addresses are tried",
         r"IPv6\s+address(.*\n)*.*several IPv4 and IPv6 addresses(.*\n)*.*250 milliseconds"),
        ("the right-click elevation", r'"Run as administrator"'),
        ("what a standard user sees",
         r"A standard user: no question at all, and the run shows :o\("),
        ("how to grant the right", r"secpol\.msc(.*\n)*.*\"Change the system time\""),
        ("SmartScreen", r'SmartScreen may show "Windows protected your PC"'),
        ("Smart App Control", r"Smart App Control"),
        ("the checksum, from a prompt and from PowerShell",
         rf"^ +certutil -hashfile quorvane-{re.escape(args.version)}-win64\.zip SHA256$(.*\n)*"
         rf"^ +Get-FileHash \.\\quorvane-{re.escape(args.version)}-win64\.zip$"),
        ("the event's source, level and ID", r"source Quorvane, level Warning, event ID\s+100"),
        ("the source's one-line registration",
         r"^ +reg add HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
         r"Quorvane /v EventMessageFile /t REG_EXPAND_SZ /d \"C:\\Program Files\\"
         r"Quorvane\\quorvane\.exe\" /f$"),
        ("what Event Viewer shows without it",
         r"The description\s+for Event ID 100 from source Quorvane"),
        ("MinGW's addr2line", r"MinGW-w64's addr2line"),
        ("what only real Windows can confirm", r"Only real Windows\s+can confirm"),
        ("the symbols file", rf"quorvane-{re.escape(args.version)}-win64\.debug"),
        ("the image base", r"0x140000000"),
        ("two seconds behind", r"up to two seconds behind")))
    if re.search(r"setcap|systemctl|/usr/", manual):
        raise Failure("MANUAL.txt gives Linux commands")
    # Typed in PowerShell, "sc" is Set-Content, and "start /wait "C:\..."
    # takes the path for the window's title.
    for what, text in (("MANUAL.txt", manual),
                       ("README.txt", windows_text("README.txt", files["README.txt"]))):
        expect_no_placeholder(what, text)
        if re.search(r"^ +(sc config|start /wait)", text, re.MULTILINE):
            raise Failure(f"{what} gives sc without .exe, or start /wait without a title")
    expect_no_placeholder("quorvane-task.xml", files["quorvane-task.xml"][2:].decode("utf-16-le"))
    # Reports go to the packages' maintainer.
    with open(os.path.join(args.source, "debian", "control"), encoding="utf-8") as f:
        maintainer = re.search(r"^Maintainer: (.+)$", f.read(), re.MULTILINE).group(1)
    if not re.search(rf"Reporting a problem: write to\n\n  {re.escape(maintainer)}\n", manual):
        raise Failure(f"MANUAL.txt does not give {maintainer!r} for reporting a problem")
    # The symbols belong to the shipped program: one build id; the program
    # is stripped, the symbols file carries the debug information.
    shipped, split = pe_build_id(exe), pe_build_id(symbols)
    if shipped != split:
        raise Failure(f"quorvane.exe has build id {shipped}, {os.path.basename(symbols)} {split}")
    if any(section.startswith(".debug_") for section in pe_sections(exe)):
        raise Failure("the zip's quorvane.exe is not stripped")
    if ".debug_info" not in pe_sections(symbols):
        raise Failure(f"{os.path.basename(symbols)} has no .debug_info")
    print(f"quorvane.exe and {os.path.basename(symbols)}: build id {shipped}")
    subsystem, types, group_icons, resources, data = pe_facts(exe)
    if None in resources.values():
        raise Failure(f"quorvane.exe lacks resource 1 of types "
                      f"{[t for t, r in resources.items() if r is None]} (11 messages, "
                      "16 version, 24 manifest)")
    manifest = ElementTree.fromstring(resources[24])
    level = manifest.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    if level is None:
        raise Failure("the manifest has no requestedExecutionLevel")
    print("manifest resource 1:", ElementTree.tostring(level, encoding="unicode").strip())
    # Nothing is asked at the start: the run that sets the clock asks itself.
    if level.attrib != {"level": "asInvoker", "uiAccess": "false"}:
        raise Failure(f"requestedExecutionLevel is {level.attrib}, not asInvoker without "
                      "uiAccess")
    # Drawn at each monitor's own scale: per-monitor v2, falling back to
    # per-monitor, and true/pm for the systems before dpiAwareness.
    settings = "{urn:schemas-microsoft-com:asm.v3}application/" \
        "{urn:schemas-microsoft-com:asm.v3}windowsSettings/"
    for name, space, wanted in (
            ("dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
             "PerMonitorV2, PerMonitor"),
            ("dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true/pm")):
        found = [e.text for e in manifest.findall(f"{settings}{{{space}}}{name}")]
        if found != [wanted]:
            raise Failure(f"the manifest's {name} is {found}, not {wanted!r}")
    supported = {e.get("Id") for e in manifest.iter(
        "{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
    expect_same("the manifest's supported systems (10 and 11, 8.1, 8, 7)", supported, {
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
    if subsystem != 2:
        raise Failure(f"quorvane.exe has subsystem {subsystem}, not 2 (Windows GUI)")
    # 3 icon images, 14 icon group, 16 version record, 24 manifest, 11
    # message table.
    expect_same("resource types", types & {3, 11, 14, 16, 24}, {3, 11, 14, 16, 24})
    if group_icons != ["MAINICON"]:
        raise Failure(f"icon groups {group_icons}, expected MAINICON alone")
    # The version record as Explorer's Details show it: one version
    # throughout, the licence's copyright, and no company made up.
    file_version, product_version, strings = version_record(resources[16])
    numbers = tuple(int(n) for n in args.version.split(".")) + (0,)
    if (file_version, product_version) != (numbers, numbers):
        raise Failure(f"the version record's numbers are {file_version} and {product_version}, "
                      f"not {numbers} both")
    holder, _ = license_parts(args)
    wanted = {"FileVersion": args.version, "ProductVersion": args.version,
              "LegalCopyright": f"Copyright (c) {holder}", "ProductName": "Quorvane",
              "OriginalFilename": "quorvane.exe", "InternalName": "quorvane",
              "FileDescription": "Quorvane: sets the clock from an RFC 868 time server"}
    if strings != wanted:
        raise Failure(f"the version record's strings are {strings}, expected {wanted}")
    print("version record:", strings)
    # Event Viewer's text for events 100 (the reason line) and 101 (an unseen
    # last-chance report) is the program's text itself: each message is its
    # one insert and a line end, under the bare ID (no severity or facility
    # bits).
    messages = message_table(resources[11])
    if set(messages) != {100, 101} or any(m.rstrip("\r\n") != "%1" for m in messages.values()):
        raise Failure(f"the message table is {messages}, not events 100 and 101 reading '%1'")
    check_task(files["quorvane-task.xml"], manual, args.version)
    imports = run("x86_64-w64-mingw32-objdump", "-p", exe)
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", imports)}
    runtime = {d for d in dlls if re.match(r"lib(stdc\+\+|gcc|winpthread)", d)}
    if runtime:
        raise Failure(f"quorvane.exe needs the compiler's run-time DLLs {sorted(runtime)}")


# -- the installer ------------------------------------------------------------

# The same for every version (data/windows/quorvane.wxs): what lets a later
# version find and replace an earlier one.
UPGRADE_CODE = "{7B3C8E52-4F0A-4C6D-9B1E-2A5D6F8C0E13}"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Quorvane"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
MSI_FOLDER = "drive_c/Program Files/Quorvane"
# What wine itself changes in a prefix while programs run, whatever they are.
WINE_CHURN = re.compile(r"^(drive_c/windows/(temp|Installer|logs|inf)/|drive_c/users/[^/]+/"
                        r"(AppData/Local/)?Temp/|drive_c/users/[^/]+/Temp/|"
                        r"drive_c/windows/system32/tasks/$)", re.IGNORECASE)


def msi_table(msi, table):
    """A table of the installer as msiinfo exports it: a list of rows, each
    a dict from column to text (the first three lines are its header)."""
    lines = run("msiinfo", "export", msi, table).splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def check_msi_tables(msi, version):
    """The installer's tables, read back: what it installs where, the event
    source, the task's commands and when they run, and the upgrade."""
    summary = run("msiinfo", "suminfo", msi)
    for wanted in ("Template: x64;1033", f"Subject: Quorvane {version}:"):
        if wanted not in summary:
            raise Failure(f"the installer's summary lacks {wanted!r}: {summary}")
    properties = {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}
    for name, value in (("ProductName", "Quorvane"), ("ProductVersion", version),
                        ("UpgradeCode", UPGRADE_CODE), ("ALLUSERS", "1"),
                        ("SERVER", "time.nist.gov")):
        if properties.get(name) != value:
            raise Failure(f"the installer's property {name} is {properties.get(name)!r}, "
                          f"not {value!r}")
    # Handed to the installation's service however msiexec was started.
    if "SERVER" not in properties.get("SecureCustomProperties", "").split(";"):
        raise Failure(f"SERVER is not a secure property: {properties.get('SecureCustomProperties')}")
    directories = {row["Directory"]: row for row in msi_table(msi, "Directory")}
    folder = directories.get("INSTALLDIR", {})
    if folder.get("Directory_Parent") != "ProgramFiles64Folder" or \
            folder.get("DefaultDir") != "Quorvane":
        raise Failure(f"the installer's folder is {folder}, not Quorvane in the 64-bit Program Files")
    expect_same("the installer's files", {row["FileName"] for row in msi_table(msi, "File")},
                {"quorvane.exe"} | set(ZIP_DOCS))
    registry = {(row["Root"], row["Key"], row["Name"]): row["Value"]
                for row in msi_table(msi, "Registry")}
    source = r"SYSTEM\CurrentControlSet\Services\EventLog\Application\Quorvane"
    if registry != {("2", source, "EventMessageFile"): "[#quorvane.exe]",
                    ("2", source, "TypesSupported"): "#7"}:
        raise Failure(f"the installer's registry values are {registry}")
    actions = {row["Action"]: row for row in msi_table(msi, "CustomAction")}
    commands = {name: actions.get(name, {}).get("Target") for name in
                ("CreateTask", "SetTaskServer", "DeleteTask")}
    wanted = {"CreateTask": '/Create /F /TN Quorvane /XML "[#quorvane_task.xml]"',
              "SetTaskServer": r'/Change /TN Quorvane /TR "\"[#quorvane.exe]\" --exit-code [SERVER]"',
              "DeleteTask": "/Delete /F /TN Quorvane"}
    if commands != wanted:
        raise Failure(f"the task's commands are {commands}, not {wanted}")
    # Deferred (in the script), as the installer's service (no impersonation):
    # 1024 and 2048 in the type.
    for name in wanted:
        if int(actions[name]["Type"]) & 0xC00 != 0xC00:
            raise Failure(f"{name} is not deferred without impersonation: {actions[name]}")
    sequence = {row["Action"]: row for row in msi_table(msi, "InstallExecuteSequence")}
    at = {name: int(row["Sequence"]) for name, row in sequence.items()}
    order = ["InstallInitialize", "DeleteTask", "RemoveFiles", "InstallFiles", "CreateTask",
             "SetTaskServer", "InstallFinalize"]
    if sorted(order, key=lambda name: at.get(name, -1)) != order:
        raise Failure(f"the actions run as {[(n, at.get(n)) for n in order]}, not in that order")
    conditions = {name: sequence[name]["Condition"] for name in wanted}
    if conditions != {"CreateTask": 'NOT REMOVE~="ALL"', "SetTaskServer": 'NOT REMOVE~="ALL"',
                      "DeleteTask": 'REMOVE~="ALL"'}:
        raise Failure(f"the task's actions run on {conditions}")
    upgrades = {(row["VersionMin"], row["VersionMax"], row["ActionProperty"])
                for row in msi_table(msi, "Upgrade") if row["UpgradeCode"] == UPGRADE_CODE}
    if upgrades != {("", version, "WIX_UPGRADE_DETECTED"), (version, "", "WIX_DOWNGRADE_DETECTED")}:
        raise Failure(f"the installer's upgrades are {upgrades}")
    return properties["ProductCode"]


def earlier_installer(args, zip_path, version):
    """The installer of an earlier version, repacked from the same files by
    the build's own script: another version and product code, the same
    upgrade code."""
    folder = os.path.join(args.work, "earlier")
    os.makedirs(folder)
    run("cmake", f"-DCPACK_PACKAGE_VERSION={version}", f"-DCPACK_PACKAGE_DIRECTORY={folder}",
        f"-DCPACK_PACKAGE_FILES={zip_path}",
        f"-DCPACK_PACKAGE_FILE_NAME=quorvane-{args.version}-win64",
        f"-DCPACK_QUORVANE_WXS={os.path.join(args.source, 'data', 'windows', 'quorvane.wxs')}",
        "-P", os.path.join(args.source, "cmake", "windows_installer.cmake"),
        env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    return os.path.join(folder, f"quorvane-{version}-x64.msi")


class WinePrefix(Wine):
    """A wine session without a display, in a prefix of its own, and what
    the installer's case asks of it."""

    def __init__(self, prefix):
        super().__init__(None, prefix)
        self.prefix = prefix

    def run(self, *argv, trace=None):
        """Runs a Windows program to its end: (exit status, standard error)."""
        env = dict(self.env, WINEDEBUG=trace) if trace else self.env
        done = subprocess.run(["wine"] + list(argv), env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              errors="replace", timeout=TIMEOUT)
        return done.returncode, done.stderr

    def copy_in(self, path):
        """PATH copied to C:\\, as a Windows path."""
        name = os.path.basename(path)
        shutil.copy(path, os.path.join(self.prefix, "drive_c", name))
        return "C:\\" + name

    def registry(self):
        """Every registry key and value as regedit exports them, each a line
        "[key] name=value", once the server has written what it holds."""
        out = os.path.join(self.prefix, "drive_c", "registry.reg")
        status, err = self.run("regedit", "/E", "C:\\registry.reg")
        if status != 0:
            raise Failure(f"regedit /E failed ({status}): {err[-500:]}")
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
        text = data.decode("utf-16" if data[:2] in (b"\xff\xfe", b"\xfe\xff") else "utf-8")
        lines, key = set(), None
        for line in text.replace("\r\n", "\n").replace("\\\n  ", "").splitlines():
            if line.startswith("["):
                key = line
                lines.add(key)
            elif line and key:
                lines.add(f"{key} {line}")
        return lines

    def files(self):
        root = self.prefix
        return {path for path in files_under(os.path.join(root, "drive_c"))
                if not WINE_CHURN.match("drive_c/" + path.replace(os.sep, "/"))}

    def query(self, key, value=None):
        argv = ["reg", "query", key] + (["/v", value] if value else [])
        status, _ = self.run(*argv)
        return status == 0


# Registry lines wine itself changes while programs run: its own records of
# time zones, fonts, the session, the MSI service's caches.
# (the Windows Installer's own records, the services' start counter, the Task
# Scheduler's service, which the first schtasks starts and leaves set to
# start automatically).
REGISTRY_CHURN = re.compile(r"\\(Time Zones|Fonts|Session Manager|ShellNoRoam|MuiCache|"
                            r"Classes\\Installer|Installer\\(UserData|Folders|Products|"
                            r"Features|Components|UpgradeCodes)|RecentDocs|Explorer|Perflib|"
                            r"Wbem|DynDa|Control\\ServiceCurrent|Services\\Schedule)",
                            re.IGNORECASE)
# Wine's msiexec also removes the keys above one it emptied while they are
# empty themselves, and a fresh prefix's Application log has no other
# source; on Windows it has many, and stays.
EMPTIED_PARENT = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Eventlog\\Application]"


def registry_change(before, after):
    """The lines one registry export has and the other lacks, without wine's
    own churn and volatile values."""
    def kept(lines):
        return {line for line in lines if not REGISTRY_CHURN.search(line.split("]")[0])}
    return sorted(kept(after) - kept(before)), sorted(kept(before) - kept(after))


# The deferred custom actions as wine's installer starts them (+msi trace).
CUSTOM_EXE = re.compile(r'HANDLE_CustomType50 exe L"(.*?)" arg L"(.*)"')


def schtasks_calls(trace):
    return [(exe.replace("\\\\", "\\"), arg.replace('\\"', '"').replace("\\\\", "\\"))
            for exe, arg in CUSTOM_EXE.findall(trace)]


def case_msi(args):
    """The installer beside the zip: its tables read back, then under wine's
    msiexec, silent, in a prefix of its own: an earlier version (repacked
    from the same files) installed, this one installed over it (an upgrade
    in place: one product left, the files this version's), and removed; the
    files, the event source's key and the task made and gone, and the files
    and the registry as they were before."""
    exe, _, files = make_zip(args)
    out = os.path.join(args.work, "packages")
    msi = os.path.join(out, f"quorvane-{args.version}-x64.msi")
    product = check_msi_tables(msi, args.version)
    earlier = earlier_installer(args, os.path.join(out, f"quorvane-{args.version}-win64.zip"),
                                "1.1.0")
    earlier_product = check_msi_tables(earlier, "1.1.0")
    if earlier_product == product:
        raise Failure(f"two versions share the product code {product}")
    with open(exe, "rb") as f:
        program = f.read()
    with WinePrefix(os.path.join(args.work, "prefix")) as wine:
        files_before, registry_before = wine.files(), wine.registry()
        earlier_path, msi_path = wine.copy_in(earlier), wine.copy_in(msi)
        status, err = wine.run("msiexec", "/i", earlier_path, "/qn", "SERVER=time.example.org")
        if status != 0:
            raise Failure(f"msiexec /i {os.path.basename(earlier)} failed ({status}): {err[-800:]}")
        if not wine.query(rf"{UNINSTALL_KEY}\{earlier_product}"):
            raise Failure("the earlier version is not registered as installed")
        status, trace = wine.run("msiexec", "/i", msi_path, "/qn", "SERVER=time.example.org",
                                 trace="+msi")
        if status != 0:
            raise Failure(f"msiexec /i over the earlier version failed ({status})")
        # One product left, this version; its files.
        if wine.query(rf"{UNINSTALL_KEY}\{earlier_product}") or \
                not wine.query(rf"{UNINSTALL_KEY}\{product}"):
            raise Failure("after the upgrade the earlier version is still registered, or this "
                          "one is not")
        installed = os.path.join(wine.prefix, MSI_FOLDER)
        expect_same("C:\\Program Files\\Quorvane", set(os.listdir(installed)),
                    {"quorvane.exe"} | set(ZIP_DOCS))
        with open(os.path.join(installed, "quorvane.exe"), "rb") as f:
            if f.read() != program:
                raise Failure("the installed quorvane.exe is not the zip's")
        for name, data in files.items():
            with open(os.path.join(installed, name), "rb") as f:
                if f.read() != data:
                    raise Failure(f"the installed {name} is not the zip's")
        if not wine.query(EVENT_SOURCE_KEY, "EventMessageFile"):
            raise Failure("the event source is not registered")
        task = os.path.join(wine.prefix, "drive_c/windows/system32/tasks/Quorvane")
        if not os.path.exists(task):
            raise Failure("the installer made no task Quorvane")
        # The task from the installed file, then its action pointed at the
        # installed program and the SERVER given.
        schtasks = "C:\\windows\\system32\\schtasks.exe"
        wanted = [(schtasks, '/Create /F /TN Quorvane /XML "C:\\Program Files\\Quorvane\\quorvane-task.xml"'),
                  (schtasks, '/Change /TN Quorvane /TR "\\"C:\\Program Files\\Quorvane\\quorvane.exe\\" '
                             '--exit-code time.example.org"')]
        made = [call for call in schtasks_calls(trace) if "/Delete" not in call[1]]
        if made != wanted:
            raise Failure(f"the installer ran {made}, not {wanted}")
        status, trace = wine.run("msiexec", "/x", msi_path, "/qn", trace="+msi")
        if status != 0:
            raise Failure(f"msiexec /x failed ({status})")
        if [call[1] for call in schtasks_calls(trace)] != ["/Delete /F /TN Quorvane"]:
            raise Failure(f"the removal ran {schtasks_calls(trace)}, not schtasks /Delete")
        if os.path.exists(task) or os.path.exists(installed) or wine.query(EVENT_SOURCE_KEY) or \
                wine.query(rf"{UNINSTALL_KEY}\{product}"):
            raise Failure("after msiexec /x the task, the folder, the event source or the "
                          "product is left")
        for name in (os.path.basename(earlier), os.path.basename(msi)):
            os.remove(os.path.join(wine.prefix, "drive_c", name))
        expect_same("the prefix's files after the removal", wine.files(), files_before)
        added, removed = registry_change(registry_before, wine.registry())
        if removed == [EMPTIED_PARENT]:
            removed = []
        if added or removed:
            raise Failure(f"the registry after the removal: added {added[:20]}, "
                          f"removed {removed[:20]}")
    print(f"quorvane-{args.version}-x64.msi: product {product}, over 1.1.0 ({earlier_product}): "
          "installed, upgraded and removed, nothing left")


# Seconds the program under wine may take to end once its box is closed.
WINE_EXIT_TIMEOUT = 15.0
# Where a 64-bit Windows program is loaded, unless it is relocated: the
# reports count from here, the symbols file's addresses include it.
PE_IMAGE_BASE = 0x140000000


def case_zip_report(args):
    """A real last-chance report of the zip's program under wine (the socket
    layer cannot load: ws2_32 is switched off), its address turned into the
    raising function with the symbols file beside the zip, as MANUAL.txt says."""
    exe, symbols, _ = make_zip(args)
    artifacts = os.path.join(args.work, "artifacts")
    with XSession(artifacts) as session, Wine(session, args.prefix) as wine:
        overrides = wine.env["WINEDLLOVERRIDES"] + ";ws2_32=d"
        program = wine.start([exe, "127.0.0.1"], trace=True,
                             extra_env={"WINEDLLOVERRIDES": overrides})
        try:
            box = find_wine_box(session, "Application Error")
            session.key(box, "Return")
            out, err = program.communicate(timeout=WINE_EXIT_TIMEOUT)
        finally:
            stop(program)
    texts = box_texts(err)
    if program.returncode != 1 or len(texts) != 1:
        raise Failure(f"exit {program.returncode}, boxes {texts}: expected one report and exit 1")
    found = re.match(r"Exception EIdWS2StubError in module quorvane\.exe at ([0-9A-F]{8})\.",
                     texts[0])
    if not found:
        raise Failure(f"the report reads {texts[0]!r}")
    address = PE_IMAGE_BASE + int(found.group(1), 16)
    lines = run("x86_64-w64-mingw32-addr2line", "-f", "-C", "-i", "-e", symbols,
                f"{address:#x}").splitlines()
    print(f"report: {texts[0]}\naddr2line {address:#x}:\n  " + "\n  ".join(lines))
    if not any(line.startswith("quorvane::RaiseLibraryLoadError(") for line in lines[0::2]):
        raise Failure("the report's address does not name RaiseLibraryLoadError")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True,
                        choices=("install", "deb", "lintian", "reproducible", "chroot",
                                 "installed_box", "systemd", "script", "zip", "zip_report",
                                 "msi"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--version", default="")
    parser.add_argument("--release-date", default="")
    parser.add_argument("--packages",
                        help="the folder case script made (cases deb, lintian, chroot, reproducible)")
    parser.add_argument("--address",
                        help="where the program dials (cases installed_box, deb, systemd)")
    parser.add_argument("--server", help="the scripted server (case systemd)")
    parser.add_argument("--resolver", help="the private resolver (case systemd)")
    parser.add_argument("--families", help="the address-family filter runner (case systemd)")
    parser.add_argument("--prefix", help="the wine prefix (case zip_report)")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    try:
        {"install": case_install, "deb": case_deb, "lintian": case_lintian,
         "reproducible": case_reproducible, "chroot": case_chroot, "msi": case_msi,
         "installed_box": case_installed_box,
         "systemd": case_systemd, "script": case_script, "zip_report": case_zip_report,
         "zip": case_zip}[args.case](args)
    except Exception as failure:  # every failure, with its reason, is the test's
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
