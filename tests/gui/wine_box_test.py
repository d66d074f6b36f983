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
  hour_off_escape                 the same with the time an hour ahead: ":o("
  last_chance_enter               PROGRAM shows the last-chance report
  split_escape                    the program's own splitting of its command
                                  line: started by LAUNCHER with the line
                                  SPLIT_LINE, it must dial ADDRESS (its own
                                  reading) and never OTHER_ADDRESS (the C
                                  run-time's reading of the same line); both
                                  servers answer an hour ahead: ":o("
  unseen_station                  the program started by LAUNCHER on a desktop
                                  of a window station that is not visible (a
                                  service's, or a scheduled task's): it shows no
                                  box and ends by itself, exit 0, after both
                                  connections to ADDRESS
The box's text comes from wine's msgbox trace. Every case expects exit 0.
The wine session (wineserver, its services) is this test's own and is ended
with it; tests sharing a prefix must not run at the same time."""

import argparse
import os
import re
import subprocess
import sys
import time

from xsession import SessionError, XSession, stop, wait_for

TITLE = "Quorvane v1.2"
BOOT_TIMEOUT = 240.0  # a new prefix takes a while on a slow machine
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


def windows_path(path):
    """The Z: path wine gives a Unix path (Z: is the root of the file system)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, session, prefix):
        self.session = session
        self.env = session.env({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                                "WINEDLLOVERRIDES": "mscoree,mshtml="})

    def __enter__(self):
        os.makedirs(self.env["WINEPREFIX"], exist_ok=True)
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=BOOT_TIMEOUT)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return False

    def start(self, argv, trace=False, extra_env=None):
        env = dict(self.env, WINEDEBUG="trace+msgbox" if trace else "-all", **(extra_env or {}))
        return subprocess.Popen(["wine"] + argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)


def box_texts(stderr):
    """The texts of the message boxes shown, from wine's msgbox trace."""
    return re.findall(r'trace:msgbox:MSGBOX_OnInit L"(.*)"', stderr)


def find_box(session, caption):
    """The box among the windows named `caption`: the hidden application
    window carries the same name but is 1 x 1 pixels."""
    def boxes():
        return [w for w in session.windows_named(caption) if session.geometry(w)[2] > 1]
    found = wait_for(boxes, APPEAR_TIMEOUT, f"a box captioned {caption!r}")
    if len(found) != 1:
        raise SessionError(f"expected one box captioned {caption!r}, found {len(found)}")
    return found[0]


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
    except SessionError as failure:
        raise SessionError(f"{failure}; last seen: {seen[0]}") from None


def show_and_close(wine, session, argv, case, caption, key, check_entry=True, extra_env=None):
    """Runs argv, finds its box, checks it, closes it with `key`; returns the
    texts of the boxes it showed."""
    program = wine.start(argv, trace=True, extra_env=extra_env)
    try:
        box = find_box(session, caption)
        if check_entry:
            check_taskbar(session, box)
        session.screenshot(case + ".png")
        session.key(box, key)
    except BaseException:
        stop(program)
        raise
    _, err = session.await_exit(program, case, EXIT_TIMEOUT)
    return box_texts(err)


def expect_texts(texts, wanted):
    if texts != [wanted]:
        raise SessionError(f"expected one box reading {wanted!r}, the trace shows {texts}")


def start_server(wine, args, address, script, name):
    """A scripted server under wine on address:37; returns it and a function
    that reads how many connections it has accepted."""
    count_file = os.path.join(args.artifacts, name + "-connections")
    ready_file = os.path.join(args.artifacts, name + "-ready")
    for stale in (count_file, ready_file):
        if os.path.exists(stale):
            os.remove(stale)
    server = wine.start([args.server, "--listen", address + ":37", "--script", script,
                         "--ready-file", windows_path(ready_file),
                         "--count-file", windows_path(count_file), "--max-seconds", "60"])
    try:
        wait_for(lambda: os.path.exists(ready_file) or server.poll() is not None,
                 APPEAR_TIMEOUT, f"the scripted server on {address} to listen")
        if server.poll() is not None:
            raise SessionError(f"the scripted server ended: {server.communicate()[1][-500:]!r}")
    except BaseException:
        stop(server)
        raise

    def connections():
        if not os.path.exists(count_file):
            return 0
        with open(count_file) as counts:
            return int(counts.read().strip() or 0)

    return server, connections


def run_against_server(wine, session, args, script, wanted, key):
    server, connections = start_server(wine, args, args.address, script, "server")
    try:
        texts = show_and_close(wine, session, args.command + [args.address], args.case, TITLE, key)
        seen = connections()
    finally:
        stop(server)
    expect_texts(texts, wanted)
    # The probe and the clock-setting exchange.
    if seen != 2:
        raise SessionError(f"the server saw {seen} connections, expected 2")


def run_split(wine, session, args):
    line = SPLIT_LINE.format(address=args.address, other=args.other_address)
    ours, ours_seen = start_server(wine, args, args.address, "time+3600;close", "ours")
    try:
        other, other_seen = start_server(wine, args, args.other_address, "time+3600;close",
                                         "other")
        try:
            texts = show_and_close(wine, session, [args.launcher, windows_path(args.command[0])],
                                   args.case, TITLE, "Escape",
                                   extra_env={"QUORVANE_LAUNCH_LINE": line})
            seen = (ours_seen(), other_seen())
        finally:
            stop(other)
    finally:
        stop(ours)
    if seen != (2, 0):
        raise SessionError(f"with the line {line!r}, {args.address} saw {seen[0]} connections "
                           f"and {args.other_address} {seen[1]}; expected 2 and 0")
    expect_texts(texts, ":o(")


def run_unseen(wine, session, args):
    server, connections = start_server(wine, args, args.address, "time+3600;close", "server")
    try:
        line = f"quorvane.exe {args.address}"
        program = wine.start([args.launcher, windows_path(args.command[0])], trace=True,
                             extra_env={"QUORVANE_LAUNCH_LINE": line,
                                        "QUORVANE_LAUNCH_STATION": "QuorvaneUnseen"})
        try:
            _, err = program.communicate(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise SessionError(f"still running after {EXIT_TIMEOUT} s on a window station nobody "
                               "can see (a box waiting there?)") from None
        finally:
            stop(program)
        if program.returncode != 0:
            raise SessionError(f"exit code {program.returncode}; stderr ends {err[-500:]!r}")
        seen = connections()
    finally:
        stop(server)
    texts = box_texts(err)
    if texts:
        raise SessionError(f"a box was made on a window station nobody can see: {texts}")
    if seen != 2:
        raise SessionError(f"the server saw {seen} connections, expected 2")


def run_case(args):
    with XSession(args.artifacts) as session, Wine(session, args.prefix) as wine:
        if args.case in ("outcome_enter", "outcome_escape"):
            key = "Return" if args.case == "outcome_enter" else "Escape"
            expect_texts(show_and_close(wine, session, args.command, args.case, TITLE, key), ":o)")
        elif args.case == "last_chance_enter":
            texts = show_and_close(wine, session, args.command, args.case, "Application Error",
                                   "Return", check_entry=False)
            if len(texts) != 1 or not texts[0].startswith("Exception"):
                raise SessionError(f"expected the report's text, the trace shows {texts}")
        elif args.case == "success_enter":
            for attempt in range(1, SUCCESS_ATTEMPTS + 1):
                try:
                    run_against_server(wine, session, args, "time;close", ":o)", "Return")
                    break
                except SessionError as failure:
                    if attempt == SUCCESS_ATTEMPTS or "reading ':o)'" not in str(failure):
                        raise
                    print(f"attempt {attempt}: {failure}; again", file=sys.stderr)
        elif args.case == "hour_off_escape":
            run_against_server(wine, session, args, "time+3600;close", ":o(", "Escape")
        elif args.case == "split_escape":
            run_split(wine, session, args)
        elif args.case == "unseen_station":
            run_unseen(wine, session, args)
        else:
            raise SessionError(f"unknown case {args.case}")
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
    started = time.monotonic()
    try:
        run_case(args)
    except (SessionError, subprocess.TimeoutExpired, OSError) as failure:
        print(f"FAIL {args.case} after {time.monotonic() - started:.1f} s: {failure}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
