"""The GTK box under a real Wayland compositor: sway headless, driven through
a virtual pointer and keyboard (wayland_input), screenshots by grim.

    wayland_box_test.py --case enter|click_ok --artifacts DIR --input HELPER
        --program P --plugin SO --server SERVER --address ADDRESS
        --expect-text TEXT [--expect-stderr LINE] [--shim SHIM]

The real program P with its box plugin SO, asking the scripted server
SERVER on ADDRESS:37, runs with WAYLAND_DISPLAY and no DISPLAY, as the
session's user (uid 65534 when this runs as root: sway refuses root), and
without CAP_SYS_TIME in its bounding set. Checks: exactly one
window captioned "Quorvane v1.2" appears; its one text, read through the
accessibility tree, is TEXT; Enter (or a click on OK) closes it; the program
then exits 0 with nothing on standard output; standard error holds LINE and
a newline (without it, nothing; with --shim, the line that says how far
the clock was stepped); with --shim, exactly one clock call. A screenshot with the box up is kept in DIR/<case>.png. Says SKIP and
exits 77 without sway or grim."""

import argparse
import os
import shutil
import subprocess
import sys

from harness import (GTK_APPEAR_TIMEOUT, GTK_EXIT_TIMEOUT, NO_CLOCK, SKIP, TITLE, Failure,
                     ScriptedServer, WaylandSession, check_gtk_box_text, program_env, run_reported,
                     shim_step, stderr_problem, stop, wait_for)


def run_case(args):
    os.makedirs(args.artifacts, exist_ok=True)
    with ScriptedServer(args.server, args.address, ["time;close"], args.artifacts,
                        max_connections=2, prefix=NO_CLOCK), \
            WaylandSession(args.artifacts, args.input, accessibility=True) as session:
        record = os.path.join(session.shared, "shim-record")
        shim = session.install(args.shim) if args.shim else None
        env = program_env(session.env(), shim=shim, record=record)
        session.install(args.plugin)  # beside the program, where it looks first
        command = [session.install(args.program), args.address]
        program = subprocess.Popen(session.prefix + command, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            windows = wait_for(
                lambda: [w for w in session.windows_named(TITLE) if w[1]["width"] > 0],
                GTK_APPEAR_TIMEOUT, "the box on sway")
            if len(windows) != 1:
                raise Failure(f"expected one window captioned {TITLE!r}, found {windows}")
            # GTK draws the title bar itself here: the caption is a label too.
            check_gtk_box_text(session, args.expect_text, caption_drawn=True)
            if len(session.windows_named(TITLE)) != 1:
                raise Failure("a second window captioned like the box appeared")
            session.screenshot(args.case + ".png")
            if args.case == "enter":
                session.key(None, "Return")
            else:
                # The one button spans the bottom of the box.
                rect = windows[0][1]
                session.click(rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] - 20)
        except BaseException:
            stop(program)
            raise
        out, err = session.await_exit(program, args.case, GTK_EXIT_TIMEOUT)
        if session.windows_named(TITLE):
            raise Failure("the box is still on the screen after the program ended")
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        # Read while the session's folder, with the shim's record, is there.
        server = args.address if args.shim else None
        problem = stderr_problem(err, args.expect_stderr, server, server and shim_step(record))
    if out:
        raise Failure(f"a box was shown, yet stdout {out!r}")
    if problem:
        raise Failure(problem)
    if args.shim and (len(calls) != 1 or not calls[0].startswith("clock_settime ")):
        raise Failure(f"expected one clock_settime call, the shim saw {calls!r}")
    print(f"{args.case}: one box on sway reading {args.expect_text!r}, closed, exit 0"
          + (", one clock call" if args.shim else f", stderr {err!r}"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=("enter", "click_ok"))
    for name in ("artifacts", "input", "program", "plugin", "server", "address", "expect-text"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--expect-stderr")
    parser.add_argument("--shim")
    args = parser.parse_args()
    missing = [tool for tool in ("sway", "swaymsg", "grim") if shutil.which(tool) is None]
    if missing:
        print(f"SKIP: needs {' and '.join(missing)} (sway, grim)")
        return SKIP
    return run_reported(args.case, lambda: run_case(args))


if __name__ == "__main__":
    sys.exit(main())
