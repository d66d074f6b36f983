"""The Windows build's boxes under wine, on a private X server with openbox.

    wine_box_test.py --case CASE --prefix WINEPREFIX --artifacts DIR
                     [--server SCRIPTED_SERVER_EXE --address 127.0.0.N]
                     [--launcher LAUNCHER_EXE --other-address 127.0.0.M] -- PROGRAM.EXE [ARGS...]

Cases:
  outcome_enter, outcome_escape   PROGRAM shows the outcome box; checks the
                                  caption, exactly one taskbar entry (the hidden
                                  application window, with the program's icon),
                                  and closes the box by Enter or Esc
  success_enter                   the program against a scripted server that
                                  sends this machine's time rounded to the
                                  second: ":o)" (wine sets the clock only within
                                  half a second of now, so it moves nothing)
  hour_off_escape                 the same with the time an hour ahead: ":o(",
                                  and before the box one warning event in the
                                  Application log with the reason
  last_chance_enter               PROGRAM shows the last-chance report
  split_escape                    the program's own splitting of its command
                                  line: started by LAUNCHER with the line
                                  SPLIT_LINE, it must dial ADDRESS (its own
                                  reading) and never OTHER_ADDRESS (the C
                                  run-time's reading of the same line); both
                                  servers answer an hour ahead: ":o("
  addresses_enter                 the program against [::1], then against a
                                  name whose first address ([::1]) refuses
                                  and whose second (ADDRESS) answers, then
                                  against ADDRESS v4-mapped (::ffff:ADDRESS):
                                  ":o)" and two connections each; the names
                                  come from a private hosts file
  unseen_station                  the program started by LAUNCHER on a desktop
                                  of a window station that is not visible (a
                                  service's, or a scheduled task's): it shows no
                                  box and ends by itself, exit 0, after both
                                  connections to ADDRESS; the reason's event
                                  is written all the same
  version_enter                   PROGRAM --version, standard output no file
                                  or pipe: the version in a box captioned as
                                  the outcome box
  unknown_stderr                  PROGRAM --bogus, standard error a pipe: the
                                  usage error there and no box, exit 2
  print_enter                     PROGRAM --print ADDRESS against a server that
                                  sends this machine's time, standard output
                                  no file or pipe: its time in UTC and an
                                  offset of at most a second or two, in a
                                  box; two connections
  answers_piped                   with standard output a pipe, and then a
                                  file: --version, --help, /?, -? and --print
                                  ADDRESS write their text there (CR LF line
                                  ends), no box, exit 0
The box's text comes from wine's msgbox trace, the events from its notes on
the event log's calls (wine keeps no log). After ":o)" no event is written.
Every case but unknown_stderr expects exit 0.
The wine session (wineserver, its services) is this test's own and is ended
with it; tests sharing a prefix must not run at the same time."""

import argparse
import calendar
import contextlib
import os
import re
import subprocess
import sys
import time

from harness import (PRIVATE_HOSTS_MARK, TITLE, Failure, Wine, XSession, box_texts,
                     find_wine_box, private_hosts, stop, wait_for, windows_path, wine_events)

APPEAR_TIMEOUT = 30.0
EXIT_TIMEOUT = 15.0
# Wine accepts a clock request only within half a second of now. The server
# rounds its send time to the second, so a send just before the half second
# lands a few milliseconds outside; a success case gets this many runs.
SUCCESS_ATTEMPTS = 3


# The program's splitter takes backslashes as they are and every quote as a
# toggle: the first item (the program name, skipped) runs to the blank after
# the second quote, and the first argument is ADDRESS. The C run-time reads
# \" as a literal quote: its arguments are OTHER_ADDRESS, then " ADDRESS".
SPLIT_LINE = 'quorvane.exe\\" {other} " {address}'


def check_taskbar(session, box):
    """Exactly one taskbar entry: the hidden application window, titled and
    with the program's icon; the box itself stays off the taskbar.

    Wine maps the windows first and sets their names and icons a moment
    later, so the whole state is awaited, with what was last seen in the
    failure."""
    seen = ["nothing read yet"]

    def settled():
        entries = session.taskbar_entries()
        if len(entries) != 1:
            seen[0] = f"{len(entries)} taskbar entries: {entries}"
            return None
        entry = entries[0]
        if entry == box:
            seen[0] = "the box is the taskbar entry, not the application window"
            return None
        name = session.window_name(entry)
        if name != TITLE:
            seen[0] = f"the taskbar entry is labelled {name!r}"
            return None
        entry_icon = session.icon(entry)
        box_icon = session.icon(box)
        if entry_icon is None:
            seen[0] = "the taskbar entry has no icon"
            return None
        # The box carries wine's stock icon; the entry must carry the program's.
        if box_icon is None:
            seen[0] = "the box has no icon yet (wine's stock icon is expected)"
            return None
        if entry_icon == box_icon:
            seen[0] = "the taskbar entry shows wine's stock icon, not the program's"
            return None
        return entry

    try:
        wait_for(settled, APPEAR_TIMEOUT, "one taskbar entry with the program's title and icon")
    except Failure as failure:
        raise Failure(f"{failure}; last seen: {seen[0]}") from None


def show_and_close(wine, session, argv, case, caption, key, check_entry=True, extra_env=None,
                   exit_code=0, stdout=subprocess.PIPE):
    """Runs argv, finds its box, checks it, closes it with `key`; returns its
    standard error, wine's traces, once it exited with `exit_code`."""
    program = wine.start(argv, trace=True, extra_env=extra_env, stdout=stdout)
    try:
        box = find_wine_box(session, caption, APPEAR_TIMEOUT)
        if check_entry:
            check_taskbar(session, box)
        session.screenshot(case + ".png")
        session.key(box, key)
    except BaseException:
        stop(program)
        raise
    _, err = session.await_exit(program, case, EXIT_TIMEOUT, exit_code)
    return err


def expect_texts(err, wanted):
    texts = box_texts(err)
    if texts != [wanted]:
        raise Failure(f"expected one box reading {wanted!r}, the trace shows {texts}")


# The reason for a clock request wine will not carry out: wine's text for
# ERROR_PRIVILEGE_NOT_HELD (1314), its full stop trimmed. (Windows' own reads
# "A required privilege is not held by the client".)
CLOCK_REFUSED = "Cannot set the clock: Privilege not held"


def expect_reason_event(err, reason):
    """After a ":o(" (`reason` the line's reason): exactly one event, a
    warning (type 2) with event ID 100 from source "Quorvane", no category,
    user or data, whose one string is the line the Linux program writes on
    standard error, reported before any box. After ":o)" (`reason` None):
    none."""
    events = wine_events(err)
    if reason is None:
        if events:
            raise Failure(f"a run that set the clock wrote events: {events}")
        return
    if len(events) != 1:
        raise Failure(f"expected one event for {reason!r}, wine saw {len(events)}: {events}")
    event = events[0]
    facts = {key: event[key] for key in ("source", "type", "category", "id", "user", "data",
                                         "count", "strings")}
    wanted = {"source": "Quorvane", "type": 2, "category": 0, "id": 100, "user": False,
              "data": False, "count": 1, "strings": [reason]}
    if facts != wanted:
        raise Failure(f"the event is {facts}, expected {wanted}")
    box = err.find("trace:msgbox:MSGBOX_OnInit")
    if box != -1 and box < event["at"]:
        raise Failure("the event was written after the box was shown")


def serve(wine, args, address, script, name):
    """A scripted server under wine on address:37."""
    return wine.scripted_server(args.server, address, [script], args.artifacts, name=name,
                                max_seconds=60, ready_timeout=APPEAR_TIMEOUT)


# A name of the private hosts file of addresses_enter: [::1] first (the
# resolver's order, RFC 6724), then ADDRESS.
TWO_ADDRESSES = "quorvane-two.test"


def run_against_server(wine, session, args, script, wanted, key, address=None, host=None):
    address = address or args.address
    with serve(wine, args, address, script, "server") as server:
        err = show_and_close(wine, session, args.command + [host or address], args.case, TITLE,
                             key)
        seen = server.connections()
    expect_texts(err, wanted)
    expect_reason_event(err, None if wanted == ":o)" else
                        f"quorvane: {host or address}: {CLOCK_REFUSED}")
    # The probe and the clock-setting exchange.
    if seen != 2:
        raise Failure(f"the server saw {seen} connections, expected 2")


def run_split(wine, session, args):
    line = SPLIT_LINE.format(address=args.address, other=args.other_address)
    with contextlib.ExitStack() as servers:
        ours = servers.enter_context(serve(wine, args, args.address, "time+3600;close", "ours"))
        other = servers.enter_context(
            serve(wine, args, args.other_address, "time+3600;close", "other"))
        err = show_and_close(wine, session, [args.launcher, windows_path(args.command[0])],
                             args.case, TITLE, "Escape",
                             extra_env={"QUORVANE_LAUNCH_LINE": line})
        seen = (ours.connections(), other.connections())
    if seen != (2, 0):
        raise Failure(f"with the line {line!r}, {args.address} saw {seen[0]} connections "
                           f"and {args.other_address} {seen[1]}; expected 2 and 0")
    expect_texts(err, ":o(")
    expect_reason_event(err, f"quorvane: {args.address}: {CLOCK_REFUSED}")


def run_unseen(wine, session, args):
    line = f"quorvane.exe {args.address}"
    with serve(wine, args, args.address, "time+3600;close", "server") as server:
        program = wine.start([args.launcher, windows_path(args.command[0])], trace=True,
                             extra_env={"QUORVANE_LAUNCH_LINE": line,
                                        "QUORVANE_LAUNCH_STATION": "QuorvaneUnseen"})
        try:
            _, err = program.communicate(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running after {EXIT_TIMEOUT} s on a window station nobody "
                          "can see (a box waiting there?)") from None
        finally:
            stop(program)
        if program.returncode != 0:
            raise Failure(f"exit code {program.returncode}; stderr ends {err[-500:]!r}")
        seen = server.connections()
    texts = box_texts(err)
    if texts:
        raise Failure(f"a box was made on a window station nobody can see: {texts}")
    if seen != 2:
        raise Failure(f"the server saw {seen} connections, expected 2")
    # A scheduled task's run: the event is its one report.
    expect_reason_event(err, f"quorvane: {args.address}: {CLOCK_REFUSED}")


def succeed(run):
    """Runs a case that expects ":o)" up to SUCCESS_ATTEMPTS times."""
    for attempt in range(1, SUCCESS_ATTEMPTS + 1):
        try:
            run()
            return
        except Failure as failure:
            if attempt == SUCCESS_ATTEMPTS or "reading ':o)'" not in str(failure):
                raise
            print(f"attempt {attempt}: {failure}; again", file=sys.stderr)


def run_print(wine, session, args):
    """The line, as --print shows it on Linux, in the box: the server sent
    this machine's time, so the offset is within a second or two."""
    with serve(wine, args, args.address, "time;close", "server") as server:
        texts = box_texts(show_and_close(wine, session, args.command + ["--print", args.address],
                                         args.case, TITLE, "Return", stdout=subprocess.DEVNULL))
        seen = server.connections()
    shown = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z ([+-]\d+)",
                         texts[0] if len(texts) == 1 else "")
    if not shown:
        raise Failure(f"expected one box with the server's time and offset, the trace shows {texts}")
    instant = calendar.timegm(tuple(int(part) for part in shown.groups()[:6]))
    if abs(instant - time.time()) > 30 or abs(int(shown.group(7))) > 2:
        raise Failure(f"the box reads {texts[0]!r}, far from this machine's time")
    if seen != 2:
        raise Failure(f"the server saw {seen} connections, expected 2")


def run_to_end(wine, session, argv, case, exit_code=0, stdout=subprocess.PIPE):
    """Runs argv to its end, which must come without a box: (stdout, stderr)
    once it exited with `exit_code`."""
    program = wine.start(argv, trace=True, stdout=stdout)
    out, err = session.await_exit(program, case, EXIT_TIMEOUT, exit_code)
    texts = box_texts(err)
    if texts:
        raise Failure(f"{argv[1:]} showed a box, not its answer on a redirected output: {texts}")
    return out, err


def run_answers_piped(wine, session, args):
    """What a script reads: each answer on standard output, a pipe (read as
    text, its line ends as Python's) and then a file, with Windows line
    ends."""
    help_start = "Usage: quorvane [OPTION]... [SERVER]\n"
    for options, start in ((["--version"], "quorvane 1.2.0\nCopyright"),
                           (["--help"], help_start), (["/?"], help_start), (["-?"], help_start)):
        out, _ = run_to_end(wine, session, args.command + options, args.case)
        if not out.startswith(start) or not out.endswith("\n"):
            raise Failure(f"{options} wrote {out[:200]!r} to the pipe, not {start!r}...")
    with serve(wine, args, args.address, "time;close", "server") as server:
        path = os.path.join(args.artifacts, "print.txt")
        with open(path, "w", encoding="ascii") as file:
            run_to_end(wine, session, args.command + ["--print", args.address], args.case,
                       stdout=file)
        with open(path, encoding="ascii", newline="") as file:
            out = file.read()
        seen = server.connections()
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [+-][012]\r\n", out):
        raise Failure(f"--print wrote {out!r} to the file, not the time and an offset near 0")
    if seen != 2:
        raise Failure(f"the server saw {seen} connections, expected 2")


def run_case(args):
    with XSession(args.artifacts) as session, Wine(session, args.prefix) as wine:
        if args.case in ("outcome_enter", "outcome_escape"):
            key = "Return" if args.case == "outcome_enter" else "Escape"
            expect_texts(show_and_close(wine, session, args.command, args.case, TITLE, key), ":o)")
        elif args.case == "last_chance_enter":
            texts = box_texts(show_and_close(wine, session, args.command, args.case,
                                             "Application Error", "Return", check_entry=False))
            if len(texts) != 1 or not texts[0].startswith("Exception"):
                raise Failure(f"expected the report's text, the trace shows {texts}")
        elif args.case == "success_enter":
            succeed(lambda: run_against_server(wine, session, args, "time;close", ":o)", "Return"))
        elif args.case == "addresses_enter":
            succeed(lambda: run_against_server(wine, session, args, "time;close", ":o)", "Return",
                                               address="[::1]"))
            # Nothing listens on [::1]:37 now: the second address answers.
            succeed(lambda: run_against_server(wine, session, args, "time;close", ":o)", "Return",
                                               host=TWO_ADDRESSES))
            # A v4-mapped literal reaches the IPv4 server: wine, as Windows,
            # opens IPv6 sockets with IPV6_V6ONLY on, where it would not.
            succeed(lambda: run_against_server(wine, session, args, "time;close", ":o)", "Return",
                                               host=f"::ffff:{args.address}"))
        elif args.case == "hour_off_escape":
            run_against_server(wine, session, args, "time+3600;close", ":o(", "Escape")
        elif args.case == "split_escape":
            run_split(wine, session, args)
        elif args.case == "unseen_station":
            run_unseen(wine, session, args)
        elif args.case == "version_enter":
            texts = box_texts(show_and_close(wine, session, args.command + ["--version"],
                                             args.case, TITLE, "Return", check_entry=False,
                                             stdout=subprocess.DEVNULL))
            if len(texts) != 1 or not texts[0].startswith("quorvane 1.2.0\\n"):
                raise Failure(f"expected the version's box, the trace shows {texts}")
        elif args.case == "unknown_stderr":
            out, err = run_to_end(wine, session, args.command + ["--bogus"], args.case, 2)
            if out or "quorvane: unknown option --bogus\nUsage: quorvane [--print]" not in err:
                raise Failure(f"expected the usage error on standard error alone: stdout {out!r}, "
                              f"stderr ends {err[-500:]!r}")
        elif args.case == "answers_piped":
            run_answers_piped(wine, session, args)
        elif args.case == "print_enter":
            run_print(wine, session, args)
        else:
            raise Failure(f"unknown case {args.case}")
    print(f"{args.case}: passed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--server")
    parser.add_argument("--address")
    parser.add_argument("--launcher")
    parser.add_argument("--other-address")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.case == "addresses_enter" and PRIVATE_HOSTS_MARK not in os.environ:
        return private_hosts([f"::1 {TWO_ADDRESSES}", f"{args.address} {TWO_ADDRESSES}"],
                             args.artifacts, [sys.executable, "-B"] + sys.argv)
    started = time.monotonic()
    try:
        run_case(args)
    except (Failure, subprocess.TimeoutExpired, OSError) as failure:
        print(f"FAIL {args.case} after {time.monotonic() - started:.1f} s: {failure}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
