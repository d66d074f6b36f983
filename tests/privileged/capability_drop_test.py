"""The real program given the capability each way it can start with it: a
copy carrying `cap_sys_time+p` (--grant file), a copy carrying nothing
that gets CAP_SYS_TIME ambient, as the systemd service hands it over
(--grant ambient: the bounding set holds it alone, no_new_privs is set),
both as an ordinary user (uid 65534), or run by root (--grant root). It runs
under quorvane_clock_supervisor, which answers its clock call instead of the
kernel and notes the capabilities the program held at that call, at each
connect and at each write to standard output. The program asks a scripted
server on loopback, to set the clock (--run set) or with --print.

    capability_drop_test.py --case console|gtk --answer ok|eperm
        [--grant file|ambient|root] [--run set|print] --program P [--plugin SO]
        --supervisor S --server SRV --address A --artifacts DIR

Checks: at each connect CAP_SYS_TIME is not effective (setting: still
permitted, for the call to come; --print: in no set at all); the clock call
came with it effective (--print: none came); by the time the outcome is
shown (the console line written, or the GTK box on a private X server) no
capability is left in any set of any thread (root: CAP_SYS_TIME in none,
the bounding set too); the outcome matches the supervisor's answer, and a
refusal's reason is on standard error; exit 0. Needs root (setcap, the
supervisor); says SKIP and exits 77 otherwise. Runs as full root, so
everything it starts but the supervisor runs without CAP_SYS_TIME in its
bounding set."""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

from harness import (NO_CLOCK, NOBODY, SKIP, TITLE, Failure, Installed, ScriptedServer, XSession,
                     ordinary_user_env, report_events, start_supervised, status_of, stepped_line_problem,
                     stop, supervised_step, wait_for)

CAP_SYS_TIME = 25
CAP_SYS_ADMIN = 21
# Bounds, in seconds.
READY_TIMEOUT = 10.0
APPEAR_TIMEOUT = 20.0
RUN_TIMEOUT = 30.0
SET_NAMES = ("CapInh", "CapPrm", "CapEff", "CapAmb")
PRINTED_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [+-]\d+\n")


def user_of(grant):
    return 0 if grant == "root" else NOBODY


def clock_bit(value):
    return int(value, 16) >> CAP_SYS_TIME & 1


def check_clock_call(events, answer, grant):
    """Exactly one clock call, after the filter was verified, made by uid
    65534 with CAP_SYS_TIME effective (and, granted ambient, in the ambient
    set and alone in the bounding set); returns it."""
    kinds = [kind for kind, _ in events]
    if "filter verified" not in kinds:
        raise Failure(f"the supervisor never verified its filter: {events}")
    calls = [(i, f) for i, (kind, f) in enumerate(events) if kind == "clock"]
    if len(calls) != 1:
        raise Failure(f"expected one clock call, saw {len(calls)}: {events}")
    index, call = calls[0]
    if index < kinds.index("filter verified"):
        raise Failure("a clock call came before the filter was verified")
    if call.get("call") != "clock_settime" or call.get("clock") != "0":
        raise Failure(f"expected clock_settime(CLOCK_REALTIME), saw {call}")
    if int(call["uid"]) != user_of(grant):
        raise Failure(f"the clock call came from uid {call['uid']}")
    if not int(call["CapEff"], 16) >> CAP_SYS_TIME & 1:
        raise Failure(f"CAP_SYS_TIME was not effective at the clock call: {call}")
    if grant == "ambient" and (not int(call["CapAmb"], 16) >> CAP_SYS_TIME & 1
                               or int(call["CapBnd"], 16) != 1 << CAP_SYS_TIME):
        raise Failure(f"granted ambient, yet CapAmb {call['CapAmb']}, CapBnd {call['CapBnd']}")
    if call.get("answer") != answer:
        raise Failure(f"the supervisor answered {call.get('answer')}, not {answer}")
    print(f"clock call: uid {call['uid']}, "
          + ", ".join(f"{name} {call[name]}" for name in SET_NAMES + ("CapBnd",))
          + f", answered {answer}")
    return call


def check_connects(events, run, grant):
    """The two connects before the clock call (the probe's and the
    exchange's; with --print, which makes none, the only two) came with
    CAP_SYS_TIME out of force: not effective, and with --print in no set at
    all. Setting keeps it permitted for the clock call to come. Those after
    it (the GTK box's to its display) find it in no set."""
    kinds = [kind for kind, _ in events]
    before = kinds.index("clock") if "clock" in kinds else len(events)
    connects = [f for kind, f in events[:before] if kind == "connect"]
    if len(connects) != 2:
        raise Failure(f"expected two connects before the clock call, saw {len(connects)}: {events}")
    for call in [f for kind, f in events[before:] if kind == "connect"]:
        check_nothing_held({name: int(call[name], 16) for name in SET_NAMES + ("CapBnd",)},
                           "a connect after the clock call", grant)
    for call in connects:
        if int(call["uid"]) != user_of(grant):
            raise Failure(f"a connect came from uid {call['uid']}")
        if clock_bit(call["CapEff"]):
            raise Failure(f"CAP_SYS_TIME was effective at a connect: {call}")
        names = SET_NAMES + (("CapBnd",) if grant == "root" else ())
        held = [name for name in names if clock_bit(call[name])]
        if run == "print" and held:
            raise Failure(f"--print held CAP_SYS_TIME at a connect, in {held}: {call}")
        if run == "set" and not clock_bit(call["CapPrm"]):
            raise Failure(f"CAP_SYS_TIME was no longer permitted at a connect: {call}")
    print("at each connect: " + "; ".join(
        ", ".join(f"{name} {call[name]}" for name in SET_NAMES) for call in connects))


def check_nothing_held(fields, where, grant="file"):
    """No capability in any set; root keeps its others, but CAP_SYS_TIME is
    in none of them, the bounding set included."""
    if grant == "root":
        names = SET_NAMES + ("CapBnd",)
        held = {name: f"{fields[name]:016x}" for name in names if fields[name] >> CAP_SYS_TIME & 1}
    else:
        held = {name: f"{fields[name]:016x}" for name in SET_NAMES if fields.get(name, 1) != 0}
    if fields.get("Uid") not in (None, user_of(grant)):
        raise Failure(f"{where}: uid {fields['Uid']}")
    if held:
        raise Failure(f"{where}: capabilities still held: {held}")


def supervised(args, installed, env):
    options = ["--print"] if args.run == "print" else []
    return start_supervised(args.supervisor, args.answer, args.grant, installed.report,
                            [installed.program, *options, args.address], env,
                            int(RUN_TIMEOUT * 2))


def expected_line(answer):
    return ":o)\n" if answer == "ok" else ":o(\n"


def err_problem(args, err, events):
    """Standard error: after ":o)" the line that says how far the clock was
    stepped; after a refused clock call, the line with the system's text for
    the supervisor's EPERM. None when it is right."""
    if args.answer == "ok":
        return stepped_line_problem(err, args.address, supervised_step(events))
    want = f"quorvane: {args.address}: Cannot set the clock: Operation not permitted\n"
    return None if err == want else f"stderr {err!r}, expected {want!r}"


def run_console(args, installed):
    program = supervised(args, installed, ordinary_user_env(installed))
    try:
        out, err = program.communicate(timeout=RUN_TIMEOUT)
    finally:
        stop(program)
    events = report_events(installed.report)
    if program.returncode != 0:
        raise Failure(f"exit {program.returncode}; stderr {err[-500:]!r}; report {events}")
    if args.run == "print":
        if not PRINTED_LINE.fullmatch(out) or err:
            raise Failure(f"--print: stdout {out!r}, stderr {err!r}")
        if [f for kind, f in events if kind == "clock"]:
            raise Failure(f"--print made a clock call: {events}")
    else:
        if out != expected_line(args.answer):
            raise Failure(f"stdout {out!r}, stderr {err!r}")
        problem = err_problem(args, err, events)
        if problem:
            raise Failure(problem)
        check_clock_call(events, args.answer, args.grant)
    check_connects(events, args.run, args.grant)
    writes = [f for kind, f in events if kind == "write"]
    if len(writes) != 1 or bytes.fromhex(writes[0]["text"]).decode() != out:
        raise Failure(f"expected the one write of {out!r} to standard output, saw {writes}")
    written = {name: int(writes[0][name], 16) for name in SET_NAMES + ("CapBnd",)}
    written["Uid"] = int(writes[0]["uid"])
    check_nothing_held(written, "writing the outcome line", args.grant)
    print("writing the outcome line: "
          + ", ".join(f"{name} {writes[0][name]}" for name in SET_NAMES))


def run_gtk(args, installed):
    with XSession(args.artifacts, prefix=NO_CLOCK) as session:
        program = supervised(args, installed, ordinary_user_env(installed, session.display))
        try:
            boxes = wait_for(lambda: session.windows_named(TITLE) or program.poll() is not None,
                             APPEAR_TIMEOUT, "the box")
            if program.poll() is not None:
                out, err = program.communicate()
                raise Failure(f"ended with {program.returncode} before a box: {err[-500:]!r}; "
                              f"report {report_events(installed.report)}")
            if len(boxes) != 1:
                raise Failure(f"expected one window captioned {TITLE!r}, found {len(boxes)}")
            box = boxes[0]
            session.activate(box)
            starts = [f for kind, f in report_events(installed.report) if kind == "start"]
            pid = int(starts[0]["pid"])
            window_pid = session.prop(box, "_NET_WM_PID")
            if window_pid is None or int(window_pid) != pid:
                raise Failure(f"the box belongs to pid {window_pid}, the program is {pid}")
            # The box is up: GTK and what it loaded run in this process now.
            with open(f"/proc/{pid}/maps") as maps:
                mapped = maps.read()
            for library in ("libgtk-3.so", os.path.basename(args.plugin)):
                if library not in mapped:
                    raise Failure(f"{library} is not loaded while the box is shown")
            threads = sorted(glob.glob(f"/proc/{pid}/task/*/status"))
            for status in threads:
                check_nothing_held(status_of(status), f"while the box is shown ({status})")
            shown = status_of(f"/proc/{pid}/status")
            print(f"while the box is shown ({len(threads)} threads, GTK loaded): uid "
                  f"{shown['Uid']}, " + ", ".join(f"{n} {shown[n]:016x}" for n in SET_NAMES))
            check_clock_call(report_events(installed.report), args.answer, args.grant)
            check_connects(report_events(installed.report), args.run, args.grant)
            session.screenshot(f"gtk-{args.answer}.png")
            session.key(box, "Return")
        except BaseException:
            stop(program)
            raise
        out, err = session.await_exit(program, f"gtk-{args.answer}", RUN_TIMEOUT)
        events = report_events(installed.report)
        if out:
            raise Failure(f"a box was shown, yet stdout {out!r}, stderr {err!r}")
        problem = err_problem(args, err, events)
        if problem:
            raise Failure(problem)
        if [f for kind, f in events if kind == "write"]:
            raise Failure("the program wrote to standard output while showing a box")


def preconditions():
    sets = status_of("/proc/self/status")
    if os.geteuid() != 0:
        return "needs root (setcap, and the supervisor's seccomp filter without no_new_privs)"
    if not sets.get("CapBnd", 0) >> CAP_SYS_TIME & 1:
        return "needs CAP_SYS_TIME in the bounding set (the privileged ctest leg)"
    if not sets.get("CapEff", 0) >> CAP_SYS_ADMIN & 1:
        return "needs CAP_SYS_ADMIN"
    if shutil.which("setcap") is None:
        return "needs setcap (libcap2-bin)"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=("console", "gtk"))
    parser.add_argument("--answer", required=True, choices=("ok", "eperm"))
    parser.add_argument("--grant", default="file", choices=("file", "ambient", "root"))
    parser.add_argument("--run", default="set", choices=("set", "print"))
    for name in ("program", "supervisor", "server", "address", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--plugin", help="the GTK box plugin; needed for --case gtk")
    args = parser.parse_args()
    if args.case == "gtk" and not args.plugin:
        parser.error("--case gtk needs --plugin")
    if args.case == "gtk" and (args.run == "print" or args.grant == "root"):
        parser.error("--case gtk is for an ordinary user setting the clock")
    why_not = preconditions()
    if why_not:
        print(f"SKIP: {why_not}")
        return SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    installed = Installed(args.program, args.plugin, args.grant)
    server = None
    try:
        server = ScriptedServer(args.server, args.address, ["time;close"], args.artifacts,
                                max_connections=2, prefix=NO_CLOCK, ready_timeout=READY_TIMEOUT)
        (run_console if args.case == "console" else run_gtk)(args, installed)
        wait_for(lambda: server.connections() == 2, READY_TIMEOUT,
                 "the server to count two connections")
        print(f"{args.grant}/{args.case}/{args.run}/{args.answer}: outcome as answered, exit 0, "
              "server saw two connections")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {args.grant}/{args.case}/{args.answer}: {failure}", file=sys.stderr)
        installed.keep_report(args.artifacts)
        return 1
    finally:
        if server:
            server.stop()
        installed.remove()


if __name__ == "__main__":
    sys.exit(main())
