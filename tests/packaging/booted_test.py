"""The quorvane package in a Debian 12 booted with systemd as PID 1, as an
administrator and a desktop user meet it: systemd, logind, polkitd and the
real systemd-timedated on the system bus.

    booted_test.py --case system|desktop --packages DIR --version V
        --source DIR --work DIR [--supervisor CLOCK_SUPERVISOR]

The container is booted with the systemd-nspawn of its own root filesystem
(the base that tests/support/debian_base.sh --booted made beforehand), run
through that filesystem's loader, so that nothing of this machine's systemd
is used; it has a private network (its own loopback, where a time server of
this test answers on 127.0.0.1:37) and a /dev without any hardware clock.

system: CAP_SYS_TIME is out of the bounding set of the whole container
(setpriv on this side, --drop-capability inside): no process there can set
the clock. The service's runs, the user and groups it runs as and the
capabilities it holds at connect, the timer and the user's guide's drop-in,
both answers of the install's question, and remove and purge with a timer
instance enabled.

desktop: a user-namespaced container (--private-users=pick) that holds
CAP_SYS_TIME only inside its namespace, so that the kernel refuses it the
real clock; over the whole container, as a second guard, the clock
supervisor's seccomp filter answers every clock call itself (success to a
caller holding CAP_SYS_TIME, EPERM to any other: see clock_supervisor.cc).
The service's run with the capability, and the desktop path of logged-in
users: the user's guide's polkit rule, polkit's agent (pkttyagent) answering
with the right and a wrong password, no agent, a time service that cannot
set the clock, a masked one.

If the container cannot boot here, the case says why and fails."""

import argparse
import json
import os
import pty
import queue
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import termios
import textwrap
import threading
import time

from harness import NO_CLOCK, Failure, report_events, run_reported, stop, wait_for

TIMEOUT = 60.0
BOOT_TIMEOUT = 120.0
SERVER = "127.0.0.1"
SERVICE = f"quorvane@{SERVER}.service"
TIMER = f"quorvane@{SERVER}.timer"
PROGRAM = "/usr/bin/quorvane"
GROUP = "quorvane"
CAP_SYS_TIME_BIT = 1 << 25
RFC868_EPOCH = 2208988800  # seconds from 1900 to 1970
# What the container's commands run with.
ENV = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "SYSTEMD_PAGER=",
       "DEBIAN_FRONTEND=noninteractive"]
UNIT_DIR = "/etc/systemd/system"
MACHINE_ID = "a1b2c3d4e5f60718293a4b5c6d7e8f90"


def run(argv, timeout=TIMEOUT, check=True, **kwargs):
    done = subprocess.run(argv, stdin=kwargs.pop("stdin", subprocess.DEVNULL), capture_output=True,
                          text=True, timeout=timeout, **kwargs)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({done.returncode}): "
                      f"{done.stdout[-800:]}{done.stderr[-800:]}")
    return done


# -- a cgroup of the container's own ---------------------------------------------

# What nspawn needs of this machine's cgroups: the unified hierarchy (cgroup2)
# and systemd's named one, mounted under /sys/fs/cgroup as a machine booted
# with systemd has them, and a cgroup of the container's own in each (it makes
# its "payload" and "supervisor" groups there, and a user-namespaced container
# gets its group chowned to its own root). A machine that is itself a
# container may have neither mounted: they are mounted here, once.
HIERARCHIES = (("/sys/fs/cgroup/unified", ["-t", "cgroup2", "cgroup2"]),
               ("/sys/fs/cgroup/systemd", ["-t", "cgroup", "-o", "none,name=systemd", "cgroup"]))


def mounted_type(path):
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[1] == path:
                return fields[2]
    return None


def cgroups_for(name):
    """The folders of a new cgroup NAME in each hierarchy nspawn needs,
    mounting a hierarchy where it is missing."""
    if mounted_type("/sys/fs/cgroup") is None:
        raise Failure("/sys/fs/cgroup is not mounted: no cgroup can be made for the container")
    if os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
        hierarchies = ["/sys/fs/cgroup"]  # this machine's cgroups are unified already
    else:
        hierarchies = []
        for path, how in HIERARCHIES:
            if mounted_type(path) is None:
                os.makedirs(path, exist_ok=True)
                run(["mount", *how, path])
            hierarchies.append(path)
    # A container of an earlier run of this test whose script was killed
    # (a ctest timeout) outlives it: its cgroup ends it.
    for path in hierarchies:
        for entry in os.listdir(path):
            found = re.fullmatch(r"quorvane-booted-\w+-(\d+)", entry)
            if found and not os.path.exists(f"/proc/{found.group(1)}"):
                end_cgroup([os.path.join(p, entry) for p in hierarchies])
                shutil.rmtree(f"/run/systemd/nspawn/propagate/{entry}", ignore_errors=True)
    folders = [os.path.join(path, name) for path in hierarchies]
    for folder in folders:
        os.mkdir(folder)
    return folders


def end_cgroup(folders):
    """Kills every process left in the cgroup (cgroup2's cgroup.kill, in the
    unified hierarchy) and removes it and those under it, deepest first."""
    for folder in folders:
        if os.path.exists(os.path.join(folder, "cgroup.kill")):
            with open(os.path.join(folder, "cgroup.kill"), "w", encoding="utf-8") as kill:
                kill.write("1")

    def empty():
        for folder in folders:
            for below, _, names in os.walk(folder):
                if "cgroup.procs" in names:
                    with open(os.path.join(below, "cgroup.procs"), encoding="utf-8") as procs:
                        if procs.read().strip():
                            return False
        return True

    wait_for(empty, 10, f"the processes of {folders} to end")
    for folder in folders:
        for below, _, _ in sorted(os.walk(folder), key=lambda entry: -entry[0].count("/")):
            os.rmdir(below)


# -- the booted container -------------------------------------------------------

class Booted:
    """The container, booted. `run` runs a command inside (nsenter into
    every namespace of its PID 1)."""

    def __init__(self, args, desktop):
        self.work = args.work
        self.root = os.path.join(args.work, "root")
        self.machine = f"quorvane-booted-{args.case}-{os.getpid()}"
        self.report = os.path.join(args.work, "supervisor-report")
        self.log = os.path.join(args.work, "nspawn.log")
        base = run([os.path.join(args.source, "tests/support/debian_base.sh"), "--cached",
                    "--booted"]).stdout.strip()
        os.makedirs(self.root)
        run(["tar", "-xpf", base, "-C", self.root, "--numeric-owner"], timeout=120)
        # One id for every run: the timer's fixed delay (FixedRandomDelay=)
        # comes from it, and with this one it is well after the boot.
        with open(os.path.join(self.root, "etc/machine-id"), "w", encoding="utf-8") as f:
            f.write(MACHINE_ID + "\n")
        self.cgroups = cgroups_for(self.machine)
        root = self.root
        nspawn = [f"{root}/lib64/ld-linux-x86-64.so.2", "--library-path",
                  f"{root}/usr/lib/x86_64-linux-gnu/systemd:{root}/usr/lib/x86_64-linux-gnu",
                  f"{root}/usr/bin/systemd-nspawn", "--directory", root, "--boot",
                  "--machine", self.machine, "--private-network", "--register=no", "--keep-unit",
                  "--console=passive"]
        if desktop:
            if not args.supervisor:
                raise Failure("the desktop case needs --supervisor")
            argv = [args.supervisor, "--answer", "capable", "--grant", "root", "--report",
                    self.report, "--max-seconds", "600", "--", *nspawn,
                    "--private-users=pick", "--private-users-ownership=map",
                    "--capability=CAP_SYS_TIME"]
        else:
            argv = [*NO_CLOCK, *nspawn, "--drop-capability=CAP_SYS_TIME"]
        cgroups = self.cgroups

        def into_own_cgroup():
            for folder in cgroups:
                with open(os.path.join(folder, "cgroup.procs"), "w", encoding="utf-8") as procs:
                    procs.write(str(os.getpid()))

        with open(self.log, "w", encoding="utf-8") as log:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True,
                                            preexec_fn=into_own_cgroup)
        self.init = None
        self.server = None
        try:
            self.init = wait_for(self._find_init, BOOT_TIMEOUT, "the container's PID 1")
            self.uid_base = int(open(f"/proc/{self.init}/uid_map").read().split()[1])
            self._check_guards(desktop)
            # systemctl can wait for the boot only once the manager answers.
            state = wait_for(lambda: self.run("systemctl", "is-system-running", "--wait",
                                              check=False, timeout=BOOT_TIMEOUT).stdout.strip()
                             not in ("", "offline") and self.run(
                                 "systemctl", "is-system-running", check=False).stdout.strip(),
                             BOOT_TIMEOUT, "the container's boot", interval=0.2)
            if state != "running":
                failed = self.run("systemctl", "--failed", "--no-legend", check=False).stdout
                raise Failure(f"the container booted {state}, not running: {failed.strip()}")
        except (Failure, subprocess.TimeoutExpired) as failure:
            self.close()
            raise Failure(f"the container could not boot: {failure}; nspawn said: "
                          f"{self.nspawn_said()}") from failure

    def nspawn_said(self):
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return log.read()[-1500:]

    def _find_init(self):
        if self.process.poll() is not None:
            raise Failure(f"systemd-nspawn ended ({self.process.returncode})")
        pending = [self.process.pid]
        while pending:
            pid = pending.pop()
            try:
                with open(f"/proc/{pid}/status", encoding="utf-8") as status:
                    lines = status.read().splitlines()
                nspid = next(line for line in lines if line.startswith("NSpid:")).split()
                name = next(line for line in lines if line.startswith("Name:")).split()[1]
                children = []
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/children", encoding="utf-8") as f:
                        children += f.read().split()
            except (OSError, StopIteration):
                continue
            # nspawn's child is PID 1 before it executes systemd.
            if len(nspid) > 2 and nspid[-1] == "1" and name == "systemd":
                return pid
            pending += [int(child) for child in children]
        return None

    def _check_guards(self, desktop):
        """Before anything runs inside: no hardware clock in the container's
        /dev; in the system case, CAP_SYS_TIME out of PID 1's bounding set; in
        the desktop one, PID 1 in a user namespace of its own and the
        supervisor's filter verified over the container."""
        with open(f"/proc/{self.init}/status", encoding="utf-8") as status:
            bounding = int(next(line for line in status if line.startswith("CapBnd:")).split()[1],
                           16)
        rtc = [name for name in os.listdir(f"/proc/{self.init}/root/dev") if name.startswith("rtc")]
        if rtc:
            raise Failure(f"the container's /dev has {rtc}")
        if desktop:
            if self.uid_base == 0:
                raise Failure("the container's PID 1 is not in a user namespace of its own")
            if ("filter verified", {}) not in report_events(self.report):
                raise Failure(f"the supervisor's filter is not verified: {report_events(self.report)}")
        elif bounding & CAP_SYS_TIME_BIT:
            raise Failure(f"CAP_SYS_TIME is in the bounding set of the container's PID 1 "
                          f"({bounding:#x})")
        print(f"container {self.machine}: PID 1 is {self.init}, CapBnd {bounding:#x}, "
              f"uid base {self.uid_base}, no /dev/rtc*")

    def run(self, *argv, check=True, timeout=TIMEOUT, input=None):
        return run(["nsenter", "-t", str(self.init), "-a", "--", *ENV, *argv], check=check,
                   timeout=timeout, **({"input": input, "stdin": None} if input else {}))

    def sh(self, script, check=True, timeout=TIMEOUT):
        return self.run("sh", "-ec", script, check=check, timeout=timeout)

    def write(self, path, text):
        """A file of the container's root, written from here."""
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def install(self, deb, answer):
        """The package, with the install's question answered ANSWER."""
        shutil.copy(deb, os.path.join(self.root, "var/tmp"))
        self.run("debconf-set-selections", input=f"quorvane quorvane/group-sets-clock boolean "
                 f"{answer}\n")
        return self.run("dpkg", "-i", "/var/tmp/" + os.path.basename(deb)).stdout

    def start_server(self, script):
        """The time server of the runs, in the container's network namespace:
        this script's --serve, one JSON line per connection on its output."""
        self.server = subprocess.Popen(
            ["nsenter", "-t", str(self.init), "-n", "--", sys.executable, "-B", script, "--serve",
             "--init", str(self.init)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, start_new_session=True)
        if self.server.stdout.readline().strip() != "listening":
            raise Failure(f"the time server did not start: {self.server.stderr.read()[-800:]}")
        self.seen = queue.Queue()
        threading.Thread(target=lambda: [self.seen.put(line) for line in self.server.stdout],
                         daemon=True).start()

    def connections(self, count):
        """The next COUNT connections the time server saw."""
        seen = []
        deadline = time.monotonic() + TIMEOUT
        while len(seen) < count:
            try:
                seen.append(json.loads(self.seen.get(timeout=max(0, deadline - time.monotonic()))))
            except queue.Empty:
                ended = self.server.poll() is not None
                raise Failure(f"the time server saw {len(seen)} connections, not {count} ({seen}"
                              f"{'; it ended: ' + self.server.stderr.read()[-800:] if ended else ''})")
        return seen

    def close(self):
        stop(self.server)
        if self.init and self.process.poll() is None:
            run(["nsenter", "-t", str(self.init), "-a", "--", *ENV, "systemctl", "poweroff"],
                check=False, timeout=30)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
        stop(self.process)
        end_cgroup(self.cgroups)
        # nspawn's own mount propagation folder, which it leaves where /run
        # is no tmpfs.
        shutil.rmtree(f"/run/systemd/nspawn/propagate/{self.machine}", ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)


# -- the time server ------------------------------------------------------------

def serve(init):
    """Serves RFC 868 on 127.0.0.1:37 of this network namespace (the
    container's). Before it answers, while the client waits, it writes what
    the client process is, as the kernel and the container see it: its uid,
    gid, groups (container numbers), capability sets, the name of its user
    (getent in the container) and its command line."""
    base = int(open(f"/proc/{init}/uid_map").read().split()[1])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((SERVER, 37))
    listener.listen(16)
    print("listening", flush=True)
    while True:
        client, (_, port) = listener.accept()
        with client:
            seen = {"client": peer_process(port)}
            pid = seen["client"]
            try:
                with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                    status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
                seen["uid"] = int(status["Uid"].split()[0]) - base
                seen["groups"] = sorted(int(g) - base for g in status["Groups"].split())
                for name in ("CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd"):
                    seen[name] = int(status[name], 16)
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    seen["argv"] = f.read().decode(errors="replace").split("\0")[:-1]
                seen["user"] = subprocess.run(
                    ["nsenter", "-t", str(init), "-a", "--", "getent", "passwd", str(seen["uid"])],
                    capture_output=True, text=True, timeout=5).stdout.partition(":")[0]
            except (OSError, KeyError, ValueError, subprocess.TimeoutExpired) as error:
                seen["error"] = str(error)
            client.sendall(struct.pack("!I", int(time.time()) + RFC868_EPOCH))
        print(json.dumps(seen), flush=True)


def peer_process(port):
    """The pid of the process that holds the other end of our connection from
    local port PORT (by its socket's inode, /proc/net/tcp of this namespace)."""
    inode = None
    with open("/proc/self/net/tcp", encoding="utf-8") as table:
        for line in list(table)[1:]:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if int(local[1], 16) == port and int(remote[1], 16) == 37:
                inode = fields[9]
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == f"socket:[{inode}]":
                    return int(pid)
        except OSError:
            continue
    return None


# -- what the user's guide tells an administrator to write ----------------------

def users_guide(args):
    with open(os.path.join(args.source, "docs", "user-guide.md"), encoding="utf-8") as f:
        return f.read()


def indented_block(text, first_line, what):
    """The indented block of TEXT whose first line (dedented) is FIRST_LINE,
    dedented."""
    found = re.search(rf"\n( +){re.escape(first_line)}\n(?:\1.*\n|\n)*", text)
    if not found:
        raise Failure(f"the user's guide has no {what} ({first_line})")
    return textwrap.dedent(found.group(0)).strip("\n") + "\n"


def timer_drop_in(text):
    return indented_block(text, "[Timer]", "drop-in for the timer")


def polkit_rule(text):
    return indented_block(text, "polkit.addRule(function(action, subject) {", "polkit rule")


def uninstall_commands(text):
    """The user's guide's Linux uninstall commands, their comments taken off."""
    section = text.partition("\n## Uninstall\n")[2].partition("\n## ")[0]
    block = re.search(r"\n((?:    \S.*\n)+)", section)
    if not block:
        raise Failure("the user's guide's Uninstall has no commands")
    return [line.partition("#")[0].strip() for line in block.group(1).splitlines()]


# -- the rows -------------------------------------------------------------------

def program_state(booted):
    mode = booted.run("stat", "-c", "%U:%G %a", PROGRAM).stdout.strip()
    capability = booted.run("getcap", PROGRAM).stdout.partition(" ")[2].strip()
    return mode, capability


def expect_state(booted, step, wanted):
    state = program_state(booted)
    print(f"{step}: the program is {state}")
    if state != wanted:
        raise Failure(f"{step}: the program is {state}, expected {wanted}")


def gid_of(booted, group):
    return int(booted.run("getent", "group", group).stdout.split(":")[2])


def journal_cursor(booted):
    """Where the container's journal ends now."""
    said = booted.run("journalctl", "--no-pager", "-q", "-n", "1", "--show-cursor").stdout
    return said.rpartition("-- cursor: ")[2].strip()


def journal_of(booted, unit, cursor):
    """The journal lines (message only) of UNIT's processes after CURSOR.
    (systemd 252's journalctl finds nothing after a cursor with a match
    beside it: the entries are picked here.)"""
    entries = booted.run("journalctl", "--no-pager", "-o", "json", "--after-cursor",
                         cursor).stdout.splitlines()
    return "".join(entry["MESSAGE"] + "\n" for entry in map(json.loads, entries)
                   if entry.get("_SYSTEMD_UNIT") == unit and isinstance(entry.get("MESSAGE"), str))


# What a run that set the clock writes before its ":o)".
STEPPED = re.compile(rf"quorvane: {re.escape(SERVER)}: clock stepped by [-+]\d+\.\d{{3}} s")


def told_outcome(lines, outcome, reason):
    """Whether LINES end with the run's two: REASON's line and ":o(", or the
    stepped line and ":o)"."""
    if len(lines) < 2 or lines[-1] != outcome:
        return False
    if outcome == ":o)":
        return bool(STEPPED.fullmatch(lines[-2]))
    return lines[-2] == f"quorvane: {SERVER}: {reason}"


def check_service_run(booted, step, outcome, status, ambient, reason=None):
    """One start of the service against the time server: the outcome line
    (and REASON) in the journal of the run, the exit status, what
    `systemctl status` calls it, and at both connections the program as
    the service's own user, in the group quorvane, no capability effective,
    AMBIENT the ambient set. Returns the run's connections."""
    cursor = journal_cursor(booted)
    started = booted.run("systemctl", "start", SERVICE, check=False)
    try:
        connections = booted.connections(2)
    except Failure as failure:
        raise Failure(f"{step}: {failure}; the journal of the run: "
                      f"{journal_of(booted, SERVICE, cursor)[-1500:]}") from failure
    quorvane = gid_of(booted, GROUP)
    for seen in connections:
        if seen.get("argv") != [PROGRAM, "--exit-code", SERVER]:
            raise Failure(f"{step}: the service connected as {seen}")
        if seen["user"] != "quorvane-timer" or not 61184 <= seen["uid"] <= 65519:
            raise Failure(f"{step}: the service ran as uid {seen['uid']} ({seen['user']!r}), not "
                          "a user of systemd's range named quorvane-timer")
        if quorvane not in seen["groups"] or not set(seen["groups"]) <= {quorvane, seen["uid"]}:
            raise Failure(f"{step}: the service's groups are {seen['groups']} (quorvane: {quorvane})")
        if seen["CapEff"] != 0 or seen["CapAmb"] != ambient or seen["CapPrm"] != ambient:
            raise Failure(f"{step}: at connect the program held effective {seen['CapEff']:#x}, "
                          f"permitted {seen['CapPrm']:#x}, ambient {seen['CapAmb']:#x} "
                          f"(wanted none effective, {ambient:#x} permitted and ambient)")
    # The outcome line is the run's last; the journal may take a moment.
    wait_for(lambda: {":o)", ":o("} & set(journal_of(booted, SERVICE, cursor).splitlines()), 10,
             f"an outcome line in the journal of {SERVICE}")
    lines = journal_of(booted, SERVICE, cursor).splitlines()
    if not told_outcome(lines, outcome, reason):
        raise Failure(f"{step}: the journal of the run has {lines}, not {outcome} after "
                      f"{reason or 'the stepped line'}")
    # A run that succeeded leaves nothing loaded to ask; one that failed
    # stays failed, with its status as systemd names it.
    if status == 0:
        wanted_status = "success"
        if started.returncode != 0:
            raise Failure(f"{step}: systemctl start failed: {started.stderr}")
    else:
        wanted_status = f"status={status}/INVALIDARGUMENT"
        shown = booted.run("systemctl", "show", "-p", "ExecMainStatus", "--value",
                           SERVICE).stdout.strip()
        said = booted.run("systemctl", "status", "--no-pager", SERVICE, check=False).stdout
        if started.returncode == 0 or shown != str(status) or wanted_status not in said:
            raise Failure(f"{step}: the run ended {shown}, not {status} ({wanted_status}): {said}")
    booted.run("systemctl", "reset-failed", SERVICE, check=False)
    print(f"{step}: {lines}, exit status {status} ({wanted_status}), as {connections[0]['user']} "
          f"uid {connections[0]['uid']} groups {connections[0]['groups']}, no capability "
          f"effective at connect, ambient {ambient:#x}")
    return connections


def next_run(booted, timer):
    """When TIMER runs next, in seconds since 1970, and its description."""
    shown = booted.run("systemctl", "show", "-p", "NextElapseUSecRealtime", "-p", "Description",
                       timer).stdout
    fields = dict(line.split("=", 1) for line in shown.splitlines() if "=" in line)
    # "Sun 2027-01-03 05:33:24 UTC": date reads it without the weekday.
    next_at = fields.get("NextElapseUSecRealtime", "").partition(" ")[2]
    seconds = booted.run("date", "-d", next_at, "+%s", check=False).stdout.strip()
    if not next_at or not seconds.isdigit():
        raise Failure(f"{timer} has no next run: {shown}")
    return int(seconds), fields.get("Description")


def check_timer(booted, text):
    """The timer enabled: its next run within the hour after the next full
    hour; a missed run made up at the manager's start plus the same fixed
    delay; with the user's guide's drop-in, within its quarter of an hour (and its
    delay), its description unchanged; reverted, the drop-in gone."""
    booted.run("systemctl", "enable", "--now", TIMER)
    listed = booted.run("systemctl", "list-timers", "--no-legend", TIMER).stdout
    if TIMER not in listed:
        raise Failure(f"systemctl list-timers does not list {TIMER}: {listed!r}")
    now = time.time()
    hourly, description = next_run(booted, TIMER)
    if not now < hourly <= now + 2 * 3600 or description != f"Set the clock from {SERVER} every hour":
        raise Failure(f"{TIMER}: next run at {hourly} (now {now:.0f}), described {description!r}")
    # A run missed while the machine was off (the timer's stamp three hours
    # old): made up at the manager's start plus the fixed delay, not at once.
    delay = hourly % 3600
    started = booted.run("systemctl", "show", "-p", "UserspaceTimestamp", "--value").stdout
    started = int(booted.run("date", "-d", started.partition(" ")[2], "+%s").stdout)
    if started + delay < time.time() + 5:
        raise Failure(f"the machine's fixed delay, {delay} s, leaves no time to see a catch-up")
    # Made up after the manager's start, not after the timer's: the two
    # apart by a few seconds at least.
    time.sleep(max(0.0, started + 5 - time.time()))
    booted.run("systemctl", "stop", TIMER)
    booted.run("touch", "-d", f"@{int(now) - 3 * 3600}", f"/var/lib/systemd/timers/stamp-{TIMER}")
    booted.run("systemctl", "start", TIMER)
    caught_up, _ = next_run(booted, TIMER)
    if abs(caught_up - (started + delay)) > 1:
        raise Failure(f"after a missed run {TIMER} runs next at {caught_up}, not at the manager's "
                      f"start {started} plus the fixed delay {delay} s")
    booted.write(f"{UNIT_DIR}/{TIMER}.d/override.conf", timer_drop_in(text))
    booted.run("systemctl", "daemon-reload")
    quarter, described = next_run(booted, TIMER)
    if not now < quarter <= time.time() + 16 * 60 or described != description:
        raise Failure(f"with the user's guide's drop-in, {TIMER} runs next at {quarter} (now "
                      f"{time.time():.0f}), described {described!r}")
    booted.run("systemctl", "revert", TIMER)
    left = booted.run("systemctl", "show", "-p", "DropInPaths", "--value", TIMER).stdout.strip()
    if left or os.path.exists(os.path.join(booted.root, UNIT_DIR[1:], TIMER + ".d")):
        raise Failure(f"systemctl revert left the drop-in of {TIMER}: {left}")
    print(f"timer: next run in {hourly - now:.0f} s; a missed one {caught_up - started} s after "
          f"the manager's start; with the user's guide's drop-in in "
          f"{quarter - now:.0f} s, still described {described!r}; reverted")


def check_nothing_left(booted, step):
    """No unit of the package loaded, scheduled or failed, and no link of
    systemd's configuration dangling or naming one."""
    units = booted.run("systemctl", "list-units", "--all", "--no-legend", "quorvane@*").stdout
    failed = booted.run("systemctl", "--failed", "--no-legend").stdout
    timers = booted.run("systemctl", "list-timers", "--all", "--no-legend").stdout
    links = booted.run("find", UNIT_DIR, "-xtype", "l", "-o", "-name", "quorvane@*").stdout
    if units.strip() or failed.strip() or "quorvane" in timers or links.strip():
        raise Failure(f"after {step}: units {units!r}, failed {failed!r}, timers {timers!r}, "
                      f"links {links!r}")
    print(f"{step}: no unit of the package loaded, scheduled or failed, no link left")


def check_removal(booted, deb, text):
    """Remove and purge with the timer instance enabled and a failed run of
    its service; then the user's guide's uninstall after its drop-ins."""
    booted.run("systemctl", "enable", "--now", TIMER)
    booted.run("systemctl", "start", SERVICE, check=False)
    booted.connections(2)
    if booted.run("systemctl", "is-failed", SERVICE, check=False).stdout.strip() != "failed":
        raise Failure(f"{SERVICE} did not fail before the remove")
    booted.run("dpkg", "--remove", "quorvane")
    check_nothing_left(booted, "remove with the timer enabled")
    booted.run("dpkg", "--purge", "quorvane")
    check_nothing_left(booted, "purge")

    booted.install(deb, "false")
    booted.run("systemctl", "enable", "--now", TIMER)
    booted.write(f"{UNIT_DIR}/{TIMER}.d/override.conf", timer_drop_in(text))
    booted.write(f"{UNIT_DIR}/quorvane@.service.d/override.conf",
                 "[Unit]\nOnFailure=failure-noted.service\n")
    booted.run("systemctl", "daemon-reload")
    for command in uninstall_commands(text):
        command = command.replace("time.example.org", SERVER)
        if command.startswith("apt "):
            command += " -y"
        booted.sh(command)
    check_nothing_left(booted, "the user's guide's uninstall")
    if booted.run("dpkg-query", "-W", "-f", "${Status}", "quorvane", check=False).stdout.strip() \
            not in ("", "unknown ok not-installed"):
        raise Failure("the user's guide's uninstall did not purge the package")


def case_system(args, booted):
    deb = os.path.join(args.packages, f"quorvane_{args.version}_amd64.deb")
    text = users_guide(args)
    booted.start_server(os.path.abspath(__file__))
    reason = "Cannot set the clock: Operation not permitted"
    booted.install(deb, "false")
    expect_state(booted, "answered no", ("root:root 755", ""))
    check_service_run(booted, "answered no", ":o(", 2, 0, reason)
    booted.run("debconf-set-selections", input="quorvane quorvane/group-sets-clock boolean true\n")
    booted.run("dpkg-reconfigure", "quorvane")
    expect_state(booted, "answered yes", ("root:quorvane 750", "cap_sys_time=p"))
    check_service_run(booted, "answered yes", ":o(", 2, 0, reason)
    check_timer(booted, text)
    check_removal(booted, deb, text)


# -- the desktop path -------------------------------------------------------------

# Users of the desktop rows: alice in the user's guide's group, bob in none, carol
# an administrator (Debian's polkit asks for a member of the group sudo).
USERS = {"alice": ("timesetters", "alice's password"), "bob": (None, "bob's password"),
         "carol": ("sudo", "carol's password")}
SET_TIME_PROMPT = "Authentication is required to set the system time"
# The time service unable to set the clock, as in a user-namespaced container
# (polkit says yes; the kernel refuses the service).
TIMEDATED_WITHOUT_CAPABILITY = "[Service]\nCapabilityBoundingSet=~CAP_SYS_TIME\n"


def as_logged_in(booted, user, password=None):
    """The program run by USER in a login session of its own (PAM's login
    stack, logind's session), on a terminal; with PASSWORD, polkit's text
    agent (pkttyagent) runs for the program's process first and is given it
    when it asks. (exit status, the terminal's text)."""
    agent = ""
    if password is not None:
        # The shell becomes the program (exec: the same process, which the
        # agent serves); the agent closes its notify descriptor once
        # registered, and read waits for that.
        agent = ('ready="$XDG_RUNTIME_DIR/agent-ready"; rm -f "$ready"; mkfifo "$ready"; '
                 'pkttyagent --process $$ --notify-fd 5 5>"$ready" & read -r _ <"$ready"; ')
    script = f'echo "session=$XDG_SESSION_ID"; {agent}exec {PROGRAM} --exit-code {SERVER}'
    controller, terminal = pty.openpty()
    process = subprocess.Popen(
        ["nsenter", "-t", str(booted.init), "-a", "--", *ENV, "systemd-run", "--quiet", "--wait",
         "--pty", "-p", "PAMName=login", "-p", f"User={user}", "/bin/sh", "-c",
         script.replace("$", "$$")],  # for the shell, not for systemd's own expansion
        stdin=terminal, stdout=terminal, stderr=terminal, start_new_session=True)
    os.close(terminal)
    said, answered = b"", False
    deadline = time.monotonic() + TIMEOUT
    try:
        while True:
            ready, _, _ = select.select([controller], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise Failure(f"{user}'s run did not end: {said.decode(errors='replace')}")
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other side is closed: the run ended
                break
            if not chunk:
                break
            said += chunk
            if password is not None and not answered and b"Password:" in said:
                # Typed once the agent has turned the echo off: that change
                # throws away what was typed before it.
                wait_for(lambda: not termios.tcgetattr(controller)[3] & termios.ECHO, 10,
                         "the agent to turn the terminal's echo off")
                os.write(controller, password.encode() + b"\n")
                answered = True
        status = process.wait(timeout=TIMEOUT)
    finally:
        stop(process)
        os.close(controller)
    # The agent's banners come in colour.
    text = re.sub(r"\x1b\[[0-9;]*m", "", said.decode(errors="replace").replace("\r\n", "\n"))
    if not re.search(r"session=\S+", text):
        raise Failure(f"{user}'s run had no login session: {text}")
    return status, text


def clock_calls(booted, after):
    """The clock calls the supervisor answered after its first AFTER events."""
    return [fields for kind, fields in report_events(booted.report)[after:]
            if kind == "clock"]


# Each row: (what, user, password for the agent or None, the time service's
# state, outcome, the reason's words). The service's reasons are as the
# program writes them: "Cannot set the clock: SetTime of
# org.freedesktop.timedate1: " and the service's text and error name.
DESKTOP_ROWS = (
    ("the user's guide's polkit rule", "alice", None, "as installed", ":o)", None),
    ("an agent given the administrator's password", "bob", "carol's password", "as installed",
     ":o)", None),
    ("an agent given a wrong password", "bob", "wrong", "as installed", ":o(",
     "Permission denied (org.freedesktop.DBus.Error.AccessDenied)"),
    ("no agent", "bob", None, "as installed", ":o(",
     "Interactive authentication required "
     "(org.freedesktop.DBus.Error.InteractiveAuthorizationRequired)"),
    ("the rule, the service unable to set the clock", "alice", None, "without CAP_SYS_TIME", ":o(",
     "Failed to set local time: Operation not permitted (org.freedesktop.DBus.Error.AccessDenied)"),
    ("the rule, the service masked", "alice", None, "masked", ":o(",
     "Unit systemd-timedated.service is masked (org.freedesktop.systemd1.UnitMasked)"),
)


def time_service(booted, state):
    drop_in = os.path.join(booted.root, UNIT_DIR[1:], "systemd-timedated.service.d")
    shutil.rmtree(drop_in, ignore_errors=True)
    booted.run("systemctl", "unmask", "systemd-timedated.service")
    if state == "without CAP_SYS_TIME":
        booted.write(f"{UNIT_DIR}/systemd-timedated.service.d/quorvane-test.conf",
                     TIMEDATED_WITHOUT_CAPABILITY)
    elif state == "masked":
        booted.run("systemctl", "mask", "systemd-timedated.service")
    booted.run("systemctl", "daemon-reload")
    booted.run("systemctl", "stop", "systemd-timedated.service")


def check_reasons_told(args, text):
    """The user's guide and the man page name each reason the rows meet."""
    with open(os.path.join(args.source, "data/quorvane.1.in"), encoding="utf-8") as f:
        manual = f.read().replace("\\-", "-")
    for what, _, _, _, _, reason in DESKTOP_ROWS:
        words = reason and reason.partition(" (org.")[0]
        if words and (words not in text or words not in manual):
            raise Failure(f"{what}: the user's guide or the man page does not name {words!r}")


def case_desktop(args, booted):
    deb = os.path.join(args.packages, f"quorvane_{args.version}_amd64.deb")
    text = users_guide(args)
    check_reasons_told(args, text)
    booted.start_server(os.path.abspath(__file__))
    # The service with the install's answer yes: the capability arrives
    # ambient (NoNewPrivileges= makes the file's capability count for
    # nothing), and the clock call is the program's, holding it.
    booted.install(deb, "true")
    expect_state(booted, "answered yes", ("root:quorvane 750", "cap_sys_time=p"))
    events = len(report_events(booted.report))
    connections = check_service_run(booted, "the service in a user namespace", ":o)", 0,
                                    CAP_SYS_TIME_BIT)
    calls = clock_calls(booted, events)
    if [(int(c["uid"]) - booted.uid_base, c["answer"]) for c in calls] != \
            [(connections[0]["uid"], "ok")]:
        raise Failure(f"the service's clock calls were {calls}")

    booted.run("debconf-set-selections", input="quorvane quorvane/group-sets-clock boolean false\n")
    booted.run("dpkg-reconfigure", "quorvane")
    expect_state(booted, "answered no", ("root:root 755", ""))
    for user, (group, password) in USERS.items():
        booted.run("useradd", "--create-home", user)
        booted.run("chpasswd", input=f"{user}:{password}\n")
        if group:
            booted.run("groupadd", "--system", "-f", group)
            booted.run("adduser", "--quiet", user, group)
    booted.write("/etc/polkit-1/rules.d/50-quorvane.rules", polkit_rule(text))

    failures = []
    for what, user, password, state, outcome, reason in DESKTOP_ROWS:
        time_service(booted, state)
        events = len(report_events(booted.report))
        status, said = as_logged_in(booted, user, password)
        booted.connections(2)
        calls = clock_calls(booted, events)
        # The program's own call is refused (it holds nothing), then the
        # service's (root in the container) answered as the kernel would.
        callers = [(int(c["uid"]) - booted.uid_base, c["answer"]) for c in calls]
        uid = int(booted.run("id", "-u", user).stdout)
        wanted_calls = [(uid, "eperm")] + ([(0, "ok")] if outcome == ":o)" else
                                           [(0, "eperm")] if state == "without CAP_SYS_TIME" else [])
        problems = []
        told = reason and f"Cannot set the clock: SetTime of org.freedesktop.timedate1: {reason}"
        if not told_outcome(said.strip().splitlines(), outcome, told) or \
                status != (0 if outcome == ":o)" else 2):
            problems.append(f"{outcome} after {told or 'the stepped line'}, exit status {status}")
        if password is not None and SET_TIME_PROMPT not in said:
            problems.append(f"the agent's prompt {SET_TIME_PROMPT!r}")
        if callers != wanted_calls:
            problems.append(f"clock calls {callers}, wanted {wanted_calls}")
        print(f"{what}: {'FAIL ' + ', '.join(problems) if problems else 'ok'}: {said.strip()}")
        if problems:
            failures.append(what)
    time_service(booted, "as installed")
    if failures:
        raise Failure(f"desktop rows failed: {failures}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=("system", "desktop"))
    parser.add_argument("--packages")
    parser.add_argument("--version")
    parser.add_argument("--source")
    parser.add_argument("--work")
    parser.add_argument("--supervisor")
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--init")
    args = parser.parse_args()
    if args.serve:
        serve(int(args.init))
        return 0
    if os.geteuid() != 0:
        print(f"FAIL booted.{args.case}: booting a container needs root", file=sys.stderr)
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    def booted_case():
        started = time.monotonic()
        booted = Booted(args, desktop=args.case == "desktop")
        try:
            print(f"booted in {time.monotonic() - started:.1f} s")
            (case_desktop if args.case == "desktop" else case_system)(args, booted)
        finally:
            booted.close()
        print(f"{args.case} case: {time.monotonic() - started:.1f} s")

    return run_reported(f"booted.{args.case}", booted_case)


if __name__ == "__main__":
    sys.exit(main())
