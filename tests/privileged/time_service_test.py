"""The real program without CAP_SYS_TIME, setting the clock through the
system's time service (org.freedesktop.timedate1) on a private system bus:
a dbus-daemon with this test's own configuration, reached through
DBUS_SYSTEM_BUS_ADDRESS, with python-dbusmock's timedated (the call recorded,
each refusal scripted) or the real systemd-timedated beside dbusmock's polkit.

    time_service_test.py --case CASE --program P --supervisor S --server SRV
        --address A --artifacts DIR [--plugin SO] [--runner R] [--timedated T]

The program runs as uid 65534 holding no capability (the supervisor's
"none" grant: a desktop user's run), so that its own clock call is refused;
the supervisor answers that call with EPERM before the kernel sees it. The
real systemd-timedated runs as root without CAP_SYS_TIME in its bounding set,
in a private mount namespace whose /dev has no rtc device, with its clock
calls answered by a second supervisor and its hardware-clock ioctls refused;
the supervisor checks each of these before it starts the service. Cases
(CASES below): console rows against the scripted service, GTK box rows,
rows against the real service, and the client's own bound on the wait.
Needs root and CAP_SYS_TIME in the bounding set (the privileged leg); says
SKIP and exits 77 otherwise."""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import (NO_CLOCK, NOBODY, SKIP, Background, DbusMock, Failure, Installed,
                     ScriptedServer, SystemBus, XSession, find_gtk_box, ordinary_user_env,
                     report_events, start_supervised, status_of, stepped_line_problem, stop,
                     supervised_step)

CAP_SYS_TIME = 25
# Bounds, in seconds.
READY_TIMEOUT = 10.0
RUN_TIMEOUT = 30.0
# systemd-timedated gives polkit sd-bus's default of 25 s before it answers.
SERVICE_WAIT_TIMEOUT = 60.0

TIMEDATE = ("org.freedesktop.timedate1", "/org/freedesktop/timedate1")
POLKIT = ("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority")
SET_TIME_ACTION = "org.freedesktop.timedate1.set-time"
# The zone the program runs in: the instant it asks for must be UTC all the same.
ZONE = "America/New_York"


def refusal(text, name):
    """The reason line's words after "Cannot set the clock: " for a
    refusal of the time service."""
    return f"SetTime of org.freedesktop.timedate1: {text} ({name})"


def raising(text, name):
    """Mock code that answers SetTime with the D-Bus error `name`, `text`."""
    return f"raise dbus.exceptions.DBusException({text!r}, name={name!r})"


NOT_PERMITTED = "Operation not permitted"

# Each row: where the outcome is shown, which service answers (the scripted
# "mock", the "real" systemd-timedated, or none), how it answers, and what
# the program must show. "reason" is the text after "Cannot set the clock: "
# on standard error (None: nothing on standard error).
CASES = {
    # The scripted service: the call and its arguments, each refusal.
    "granted": dict(service="mock", shown=":o)", reason=None),
    "polkit_refused": dict(
        service="mock", code=raising("Permission denied", "org.freedesktop.DBus.Error.AccessDenied"),
        shown=":o(", reason=refusal("Permission denied", "org.freedesktop.DBus.Error.AccessDenied")),
    "no_agent": dict(
        service="mock",
        code=raising("Interactive authentication required.",
                     "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
        shown=":o(", reason=refusal("Interactive authentication required",
                                    "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")),
    "ntp_active": dict(
        service="mock",
        code=raising("Automatic time synchronization is enabled",
                     "org.freedesktop.timedate1.AutomaticTimeSyncEnabled"),
        shown=":o(", reason=refusal("Automatic time synchronization is enabled",
                                    "org.freedesktop.timedate1.AutomaticTimeSyncEnabled")),
    # A bus without the service: the bus's own refusal.
    "no_service": dict(
        service=None, shown=":o(",
        reason=refusal("The name org.freedesktop.timedate1 was not provided by any .service files",
                       "org.freedesktop.DBus.Error.ServiceUnknown")),
    # A clock call refused for another reason than the capability (the
    # kernel's EINVAL for 1968, the first count of the span) is not handed on.
    "before_1970": dict(service="mock", script="hex:80000000;close", answer="einval", shown=":o(",
                        reason="Invalid argument", asks=False),
    # No bus at all: the clock call's own refusal, and why no service was
    # asked (the address is set in run_case).
    "no_bus": dict(service=None, bus=False, shown=":o(",
                   reason=NOT_PERMITTED + "; no system bus to ask the time service ({address}: "
                                          "No such file or directory)"),
    # No D-Bus library: the program runs in a private mount namespace whose
    # libsystemd.so.0 is an empty file, which the loader refuses.
    "no_library": dict(service=None, bus=False, hide_library=True, shown=":o(",
                       reason=NOT_PERMITTED + "; no D-Bus library to ask the time service "
                                              "(libsystemd.so.0)"),
    # A time daemon keeps the clock (the kernel's NTP state, as the
    # supervisor answers its read): said before the step, which is made.
    "kept_in_sync": dict(service="mock", time_status="synced", shown=":o)", reason=None,
                         warning="the kernel reports this clock kept in sync by a time daemon "
                                 "(ntpd, chronyd, systemd-timesyncd): it will step or slew the "
                                 "clock back to its own time"),
    # Started without CAP_SYS_TIME in the bounding set: meant never to set
    # the clock, so the service is not asked either.
    "bounding_set": dict(service="mock", prefix=NO_CLOCK, shown=":o(", reason=NOT_PERMITTED,
                         asks=False),
    # With the capability (the file's), the clock call is made and the bus is
    # never touched: its address is a socket that counts connections.
    "capability_held": dict(service="tripwire", grant="file", answer="ok", shown=":o)",
                            reason=None, asks=False),
    # The box: the granted and the polkit-refused outcome.
    "gtk.granted": dict(service="mock", where="gtk", shown=":o)", reason=None),
    "gtk.polkit_refused": dict(
        service="mock", where="gtk",
        code=raising("Permission denied", "org.freedesktop.DBus.Error.AccessDenied"), shown=":o(",
        reason=refusal("Permission denied", "org.freedesktop.DBus.Error.AccessDenied")),
    # The real systemd-timedated, polkit scripted.
    "timedated.granted": dict(service="real", allowed=[SET_TIME_ACTION], shown=":o)", reason=None),
    "timedated.polkit_refused": dict(
        service="real", allowed=[], shown=":o(",
        reason=refusal("Permission denied", "org.freedesktop.DBus.Error.AccessDenied")),
    # polkit answers after 5 s, as a person at the prompt would: the step is
    # relative, so the service's clock call lands on the server's count plus
    # the time since the exchange.
    "timedated.slow_polkit": dict(service="real", allowed=[SET_TIME_ACTION], polkit_delay=5,
                                  shown=":o)", reason=None),
    # Nobody answers polkit's agent: the service gives up on polkit and says so.
    "timedated.nobody_answered": dict(
        service="real", allowed=[SET_TIME_ACTION], hang=True, shown=":o(",
        reason=refusal("Method call timed out", "org.freedesktop.DBus.Error.NoReply")),
    # The client's one limit on the whole conversation with the bus (the
    # program's is two minutes), lowered through the runner's argument:
    # a bus that never answers its handshake, one that holds Hello, a
    # service that answers too late; and a signal (its handler without
    # SA_RESTART) inside the wait, which is waited through.
    "bus.silent_handshake": dict(service="fake_bus", bus_mode="silent", where="runner",
                                 limit_ms=1500, want="no answer: no answer from the system bus"),
    "bus.held_hello": dict(service="fake_bus", bus_mode="hold_hello", where="runner",
                           limit_ms=1500, want="no answer: no answer from the system bus"),
    "bus.slow_service": dict(service="mock", where="runner", code="time.sleep(4)", limit_ms=1500,
                             want="no answer: no answer from the time service"),
    "bus.signal_in_wait": dict(service="mock", where="runner", code="time.sleep(2)",
                               limit_ms=10000, signals=3, want="set\nsignals: 3", min_seconds=2),
}


class Tripwire:
    """A listening socket standing in for the system bus: counts who connects."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "tripwire_socket")
        if os.path.exists(self.path):
            os.remove(self.path)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.bind(self.path)
        os.chmod(self.path, 0o777)
        self.socket.listen(8)
        self.socket.setblocking(False)
        self.address = "unix:path=" + self.path

    def connections(self):
        count = 0
        while True:
            try:
                connection, _ = self.socket.accept()
            except BlockingIOError:
                return count
            connection.close()
            count += 1

    def close(self):
        self.socket.close()


class FakeBus:
    """A socket standing in for the system bus that accepts and then answers
    too little: "silent" never says a word of the handshake; "hold_hello"
    completes it (AUTH EXTERNAL, DATA, NEGOTIATE_UNIX_FD, BEGIN) and then
    holds Hello, the first message, unanswered."""

    GUID = "0123456789abcdef0123456789abcdef"

    def __init__(self, directory, mode):
        self.path = os.path.join(directory, "fake_bus_socket")
        if os.path.exists(self.path):
            os.remove(self.path)
        self.mode = mode
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(4)
        self.listener.settimeout(0.1)
        self.address = "unix:path=" + self.path
        self.connections = []
        self.hello_held = False
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.done.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.connections.append(connection)
            if self.mode == "hold_hello":
                self.handshake(connection)

    def handshake(self, connection):
        """Answers the handshake line by line, then reads Hello and holds it."""
        connection.settimeout(5)
        pending = b""
        try:
            while True:
                data = connection.recv(4096)
                if not data:
                    return
                pending += data
                while b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    line = line.lstrip(b"\0")
                    # sd-bus sends "AUTH EXTERNAL" without its initial
                    # response and answers the server's DATA with its own.
                    if line == b"AUTH EXTERNAL":
                        connection.sendall(b"DATA\r\n")
                    elif line.startswith(b"AUTH") or line.startswith(b"DATA"):
                        connection.sendall(f"OK {self.GUID}\r\n".encode())
                    elif line == b"NEGOTIATE_UNIX_FD":
                        connection.sendall(b"AGREE_UNIX_FD\r\n")
                    elif line == b"BEGIN":
                        rest = pending or connection.recv(4096)
                        # A D-Bus message begins with its byte order: here, Hello.
                        self.hello_held = rest[:1] in (b"l", b"B")
                        return
        except OSError:
            return

    def close(self):
        self.done.set()
        self.thread.join(timeout=5)
        for connection in self.connections:
            connection.close()
        self.listener.close()


class RealTimedated(Background):
    """systemd-timedated on `bus`, as safe as this test can make it: a private
    mount namespace whose /dev holds null, zero, full, random and urandom
    only, and no NTP units to ask systemd about (there is no systemd on this
    bus); under the supervisor's service grant, which answers its clock calls
    with success and notes them, refuses its hardware-clock ioctls, and starts
    it only once CAP_SYS_TIME is out of its bounding set and no /dev/rtc* is
    there."""

    DEVICES = (("null", 3), ("zero", 5), ("full", 7), ("random", 8), ("urandom", 9))

    def __init__(self, timedated, supervisor, bus, directory):
        self.report = os.path.join(directory, "timedated-report")
        nodes = " && ".join(f"mknod -m 666 /dev/{name} c 1 {minor}"
                            for name, minor in self.DEVICES)
        units = " && ".join(f"{{ [ ! -d {d} ] || mount -t tmpfs tmpfs {d}; }}"
                            for d in ("/usr/lib/systemd/ntp-units.d", "/etc/systemd/ntp-units.d",
                                      "/run/systemd/ntp-units.d"))
        inside = (f"mount -t tmpfs -o mode=755 tmpfs /dev && {nodes} && {units} && "
                  f'exec "$0" --answer ok --grant service --report "$1" --max-seconds 120 '
                  f'-- "$2"')
        env = bus.env()
        env.update(SYSTEMD_LOG_LEVEL="debug", SYSTEMD_LOG_TARGET="console")
        self.log = os.path.join(directory, "timedated.log")
        try:
            super().__init__(
                ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", inside,
                 supervisor, self.report, timedated],
                "systemd-timedated on the bus", lambda: bus.has_owner(TIMEDATE[0]),
                timeout=READY_TIMEOUT, env=env, stdout=open(self.log, "wb"),
                stderr=subprocess.STDOUT)
        except Failure as failure:
            raise Failure(f"{failure}: {self.events()} {open(self.log).read()[-800:]!r}") from None

    def events(self):
        return report_events(self.report)

    def clock_calls(self):
        return [f for kind, f in self.events() if kind == "clock"]


def check_program_call(events, answer, grant):
    """The program's one clock call: made by uid 65534, holding CAP_SYS_TIME
    only when granted; returns it."""
    if "filter verified" not in [kind for kind, _ in events]:
        raise Failure(f"the supervisor never verified its filter: {events}")
    calls = [f for kind, f in events if kind == "clock"]
    if len(calls) != 1:
        raise Failure(f"expected one clock call of the program, saw {len(calls)}: {events}")
    call = calls[0]
    if call.get("call") != "clock_settime" or call.get("answer") != answer:
        raise Failure(f"expected clock_settime answered {answer}, saw {call}")
    if int(call["uid"]) != NOBODY:
        raise Failure(f"the clock call came from uid {call['uid']}")
    held = int(call["CapPrm"], 16) | int(call["CapEff"], 16)
    if grant == "none" and held != 0:
        raise Failure(f"the program held capabilities it was not given: {call}")
    if grant == "file" and not int(call["CapEff"], 16) >> CAP_SYS_TIME & 1:
        raise Failure(f"CAP_SYS_TIME was not effective at the clock call: {call}")
    return call


# The message header's flag that lets the service have polkit ask a person.
ALLOW_INTERACTIVE_AUTHORIZATION = 0x4


def check_set_time(mock, monitor, call):
    """One SetTime call: relative, interactive (in its arguments and in its
    header), by the step from the program's clock to the instant its refused
    clock call asked for (`call`, as the supervisor noted it when it came);
    within 50 ms, the time from that call to the program's next read of its
    clock. Returns the step in seconds."""
    calls = mock.calls("SetTime")
    if len(calls) != 1:
        raise Failure(f"expected one SetTime call, the service saw {calls}")
    flags = monitor.method_calls("SetTime")
    if len(flags) != 1 or not flags[0] & ALLOW_INTERACTIVE_AUTHORIZATION:
        raise Failure(f"SetTime's header flags on the bus: {flags}, expected one call allowing "
                      "interactive authorization")
    usec, relative, interactive = calls[0]
    if relative != "True" or interactive != "True":
        raise Failure(f"SetTime must be relative and interactive, got {calls[0]}")
    wanted = int(call["seconds"]) + int(call["nanoseconds"]) / 1e9 - int(call["at"]) / 1e6
    if abs(int(usec) / 1e6 - wanted) > 0.05:
        raise Failure(f"SetTime asked for a step of {usec} us, the clock call for {wanted:+.6f} s")
    print(f"SetTime({usec}, {relative}, {interactive}): the clock call's step")
    return int(usec) / 1e6


def err_problem(args, case, err, step, bus_address):
    """What is wrong with standard error: the warning first if the row has
    one; then after ":o)" the line that says how far the clock was stepped
    (by `step` s), after ":o(" the reason. None when it is right."""
    warning = f"quorvane: warning: {case['warning']}\n" if case.get("warning") else ""
    if not err.startswith(warning):
        return f"stderr {err!r}, expected it to begin with {warning!r}"
    err = err[len(warning):]
    if case["reason"] is None:
        return stepped_line_problem(err, args.address, step)
    reason = case["reason"].format(address=bus_address)
    want = f"quorvane: {args.address}: Cannot set the clock: {reason}\n"
    return None if err == want else f"stderr {err!r}, expected {want!r}"


# Where the loader finds libsystemd.so.0 (ldconfig's cache), as a file.
SD_BUS_LIBRARY = "/lib/x86_64-linux-gnu/libsystemd.so.0"
# Runs the rest of its command line in a private mount namespace whose
# libsystemd.so.0 is /dev/null (an empty file: the loader refuses it).
WITHOUT_LIBRARY = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                   'mount --bind /dev/null "$0" && exec "$@"', os.path.realpath(SD_BUS_LIBRARY)]


def run_program(args, case, installed, env, session=None):
    """Runs the program once, closes its box when there is one; (out, err)."""
    prefix = list(case.get("prefix", ())) + (WITHOUT_LIBRARY if case.get("hide_library") else [])
    program = start_supervised(args.supervisor, case.get("answer", "eperm"),
                               case.get("grant", "none"), installed.report,
                               [installed.program, args.address], env, RUN_TIMEOUT * 2,
                               prefix=prefix,
                               time_status=case.get("time_status", "unsynced"))
    if session is None:
        try:
            out, err = program.communicate(timeout=SERVICE_WAIT_TIMEOUT)
        finally:
            stop(program)
        if program.returncode != 0:
            raise Failure(f"exit {program.returncode}; stderr {err[-500:]!r}; "
                          f"report {report_events(installed.report)}")
        return out, err
    try:
        box = find_gtk_box(session, args.case.replace(".", "-"))
        session.key(box, "Return")
    except BaseException:
        stop(program)
        raise
    return session.await_exit(program, args.case, RUN_TIMEOUT)


def run_runner(args, case, bus_address):
    """The client alone, with the row's limit: it answers as the row wants
    within the limit (and, with signals, after them)."""
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus_address)
    command = [args.runner, "0", str(case["limit_ms"])] + (["--signals"] if case.get("signals")
                                                           else [])
    start = time.monotonic()
    runner = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        if runner.stdout.readline() != "ready\n":
            raise Failure("the runner did not start")
        for _ in range(case.get("signals", 0)):
            time.sleep(0.4)
            runner.send_signal(signal.SIGUSR1)
        out, err = runner.communicate(timeout=READY_TIMEOUT + case["limit_ms"] / 1000)
    finally:
        stop(runner)
    took = time.monotonic() - start
    if out != case["want"] + "\n":
        raise Failure(f"the runner printed {out!r} {err!r}, expected {case['want']!r}")
    limit = case["limit_ms"] / 1000
    if took >= limit + 1.5 or took < case.get("min_seconds", limit - 0.1):
        raise Failure(f"the client took {took:.1f} s with a limit of {limit:.1f} s")
    print(f"limit {limit:.1f} s: {out.strip()!r} after {took:.1f} s")


def case_code(name):
    return CASES[name].get("code")


def run_case(args, case, installed):
    where = case.get("where", "console")
    service = case["service"]
    directory = args.artifacts
    tripwire = None
    fake_bus = None
    no_bus_dir = None
    bus = None
    mocks = []
    timedated = None
    try:
        if service == "tripwire":
            tripwire = Tripwire(installed.root)
            bus_address = tripwire.address
        elif service == "fake_bus":
            fake_bus = FakeBus(directory, case["bus_mode"])
            bus_address = fake_bus.address
        elif case.get("bus", True):
            bus = SystemBus(directory)
            bus_address = bus.address
        else:
            # A folder the program's user can enter, so that what it meets is
            # the missing socket and not a closed folder on the way (a clone
            # in root's home is one).
            no_bus_dir = tempfile.mkdtemp(prefix="quorvane-no-bus-", dir="/tmp")
            os.chmod(no_bus_dir, 0o755)
            bus_address = "unix:path=" + os.path.join(no_bus_dir, "no-bus-here")
        mock = None
        monitor = None
        if service == "mock":
            mock = DbusMock(bus, "timedated", *TIMEDATE, directory)
            mocks.append(mock)
            monitor = bus.monitor(TIMEDATE[0], os.path.join(directory, "bus-monitor.log"))
            mocks.append(monitor)
            if case.get("code"):
                mock.add_method(TIMEDATE[0], "SetTime", "xbb", case["code"])
        elif service == "real":
            polkit = DbusMock(bus, "polkitd", *POLKIT, directory)
            mocks.append(polkit)
            polkit.call("SetAllowed", "array:string:" + ",".join(case["allowed"]))
            if case.get("polkit_delay"):
                polkit.call("SetDelay", f"double:{case['polkit_delay']}")
            if case.get("hang"):
                polkit.call("SimulateHang", "boolean:true")
            timedated = RealTimedated(args.timedated, args.supervisor, bus, directory)
        if where == "runner":
            run_runner(args, case, bus_address)
            if fake_bus is not None and case["bus_mode"] == "hold_hello" and not fake_bus.hello_held:
                raise Failure("the client never got as far as Hello")
            return

        env = ordinary_user_env(installed, TZ=ZONE, DBUS_SYSTEM_BUS_ADDRESS=bus_address)
        started = time.time()
        script = case.get("script", "time;close")
        with ScriptedServer(args.server, args.address, [script], directory, max_connections=2,
                            prefix=NO_CLOCK, ready_timeout=READY_TIMEOUT):
            if where == "gtk":
                with XSession(directory, prefix=NO_CLOCK) as session:
                    env["DISPLAY"] = session.display
                    out, err = run_program(args, case, installed, env, session)
                if out:
                    raise Failure(f"a box was shown, yet stdout {out!r}")
            else:
                out, err = run_program(args, case, installed, env)
                if out != case["shown"] + "\n":
                    raise Failure(f"stdout {out!r}, expected {case['shown']!r}; stderr {err!r}")
        call = check_program_call(report_events(installed.report), case.get("answer", "eperm"),
                                  case.get("grant", "none"))
        seconds = int(call["seconds"])
        if "script" not in case and abs(seconds - started) > 5:
            raise Failure(f"the program asked for {seconds}, not the server's UTC time")
        # The program's own step: its clock call's instant minus its clock.
        step = supervised_step(report_events(installed.report))
        if mock is not None:
            if case.get("asks", True):
                step = check_set_time(mock, monitor, call)
            elif mock.calls("SetTime"):
                raise Failure(f"the service was asked: {mock.calls('SetTime')}")
        problem = err_problem(args, case, err, step, bus_address)
        if problem:
            raise Failure(problem)
        if tripwire is not None and tripwire.connections():
            raise Failure("the program connected to the bus although it held the capability")
        if timedated is not None:
            check_real_service(case, timedated, mocks[0], call)
        print(f"{args.case}: {case['shown']} ({where}), exit 0, stderr {err!r}")
    finally:
        if timedated is not None:
            timedated.__exit__()
        for mock in mocks:
            mock.__exit__()
        if bus is not None:
            bus.__exit__()
        if tripwire is not None:
            tripwire.close()
        if fake_bus is not None:
            fake_bus.close()
        if no_bus_dir is not None:
            shutil.rmtree(no_bus_dir, ignore_errors=True)


def check_real_service(case, timedated, polkit, call):
    """polkit was asked, interactively, about setting the time; the service's
    clock call (answered by its supervisor) came only when granted, for the
    server's count plus the time since the exchange, within a second: the
    program's instant (its own clock call, `call`, right after the exchange)
    plus the time from that call to the service's."""
    checks = [" ".join(c) for c in polkit.calls("CheckAuthorization")]
    # The action, no details, flags 1 (AllowUserInteraction), no cancellation id.
    if not any(c.endswith(f'"{SET_TIME_ACTION}" {{}} 1 ""') for c in checks):
        raise Failure(f"polkit was not asked interactively for {SET_TIME_ACTION}: {checks}")
    events = timedated.events()
    if "filter verified" not in [kind for kind, _ in events]:
        raise Failure(f"the service's supervisor never verified its filter: {events}")
    calls = [f for f in timedated.clock_calls() if f.get("call") == "clock_settime"]
    if case["shown"] == ":o)":
        if len(calls) != 1:
            raise Failure(f"expected the service's one clock call, saw {calls}")
        since = (int(calls[0]["at"]) - int(call["at"])) / 1e6
        wanted = int(call["seconds"]) + int(call["nanoseconds"]) / 1e9 + since
        landed = int(calls[0]["seconds"]) + int(calls[0]["nanoseconds"]) / 1e9
        if abs(landed - wanted) > 1:
            raise Failure(f"the service set {landed:.3f}, the server's count plus {since:.1f} s "
                          f"since the exchange is {wanted:.3f}")
        if since < case.get("polkit_delay", 0) - 0.5:
            raise Failure(f"the service set the clock {since:.1f} s after the program's call, "
                          f"yet polkit took {case['polkit_delay']} s")
        if int(calls[0]["CapEff"], 16) >> CAP_SYS_TIME & 1:
            raise Failure(f"the service held CAP_SYS_TIME: {calls[0]}")
        print(f"systemd-timedated's clock call: {landed:.3f} s, {since:.1f} s after the "
              f"program's, {landed - wanted:+.3f} s from the wanted instant; answered by the "
              "supervisor")
    elif calls:
        raise Failure(f"refused, yet the service made a clock call: {calls}")


def preconditions(args):
    sets = status_of("/proc/self/status")
    if os.geteuid() != 0:
        return "needs root (the supervisor, setcap, a private mount namespace)"
    if not sets.get("CapBnd", 0) >> CAP_SYS_TIME & 1:
        return "needs CAP_SYS_TIME in the bounding set (the privileged ctest leg)"
    if shutil.which("dbus-daemon") is None:
        return "needs dbus-daemon (dbus)"
    done = subprocess.run(["/usr/bin/python3", "-c", "import dbusmock"], capture_output=True,
                          timeout=READY_TIMEOUT)
    if done.returncode != 0:
        return "needs python-dbusmock (python3-dbusmock)"
    case = CASES[args.case]
    if case["service"] == "real" and not (args.timedated and os.access(args.timedated, os.X_OK)):
        return f"needs systemd-timedated ({args.timedated})"
    if case.get("where") == "gtk" and not args.plugin:
        return "needs the GTK box plugin"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    for name in ("program", "supervisor", "server", "address", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--plugin")
    parser.add_argument("--runner")
    parser.add_argument("--timedated", default="/usr/lib/systemd/systemd-timedated")
    args = parser.parse_args()
    why_not = preconditions(args)
    if why_not:
        print(f"SKIP: {why_not}")
        return SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    case = CASES[args.case]
    installed = Installed(args.program, args.plugin, case.get("grant", "none"))
    try:
        run_case(args, case, installed)
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        installed.keep_report(args.artifacts)
        return 1
    finally:
        installed.remove()


if __name__ == "__main__":
    sys.exit(main())
