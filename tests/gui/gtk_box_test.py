"""The GTK box on a private X server with openbox, driven as a user would.

    gtk_box_test.py --case CASE --artifacts DIR [--expect-text TEXT] [--empty-stdout]
                    [--expect-stderr LINE] [--serve SERVER ADDRESS] [--shim SHIM] -- COMMAND...

COMMAND shows one box captioned "Quorvane v1.2" (the real program, or the
plugin runner) and must exit 0 once the box is closed. Cases:
  enter, escape, click_ok, close_button   close the box that way
  no_display                              run COMMAND without a display: it
                                          must not wait (the plugin reports
                                          "no display")
A screenshot of the screen with the box up is kept in DIR/<case>.png.

--expect-text: the box's one text must read TEXT, as the accessibility tree
  has it (the session then gets a private D-Bus with the accessibility bus).
--empty-stdout: nothing may reach standard output (the box is the outcome).
--expect-stderr: standard error must hold exactly LINE and a newline (the
  line that says why beside ":o("); without it, nothing, or with --shim and
  --serve the line that says how far the clock was stepped.
--serve: runs the scripted time server SERVER on ADDRESS:37 with one correct
  answer per connection while COMMAND runs.
--shim: preloads the clock shim into COMMAND, which must then make exactly
  one clock call (recorded in DIR/shim-record)."""

import argparse
import contextlib
import os
import subprocess
import sys

from harness import (GTK_EXIT_TIMEOUT, Failure, ScriptedServer, XSession, program_env,
                     run_reported, shim_step, show_and_close_gtk_box, stderr_problem)


def run_case(args):
    if args.case == "no_display":
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run(args.command, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=GTK_EXIT_TIMEOUT, text=True)
        # The runner maps the plugin's "no display" result to 2.
        if done.returncode != 2:
            raise Failure(f"expected exit 2 without a display, got {done.returncode}: "
                          f"{done.stdout!r} {done.stderr!r}")
        return
    os.makedirs(args.artifacts, exist_ok=True)
    record = os.path.join(args.artifacts, "shim-record")
    if os.path.exists(record):
        os.remove(record)
    with contextlib.ExitStack() as running:
        if args.serve:
            running.enter_context(ScriptedServer(args.serve[0], args.serve[1], ["time;close"],
                                                 args.artifacts))
        session = running.enter_context(
            XSession(args.artifacts, accessibility=args.expect_text is not None))
        env = program_env(session.env(), shim=args.shim, record=record)
        out, err = show_and_close_gtk_box(session, args.case, args.command, env,
                                          expect_text=args.expect_text)
    # A box shown is the whole outcome: nothing goes to the console too.
    if args.empty_stdout and out:
        raise Failure(f"unexpected output on stdout: {out!r}")
    server = args.serve[1] if args.shim and args.serve else None
    problem = stderr_problem(err, args.expect_stderr, server, server and shim_step(record))
    if problem:
        raise Failure(problem)
    if args.shim:
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        if len(calls) != 1 or not calls[0].startswith("clock_settime "):
            raise Failure(f"expected one clock_settime call, the shim saw {calls!r}")
    print(f"{args.case}: box found, one taskbar entry with an icon"
          + (f", text {args.expect_text!r}" if args.expect_text is not None else "")
          + f", closed, exit 0; stdout {out!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--expect-text")
    parser.add_argument("--empty-stdout", action="store_true")
    parser.add_argument("--expect-stderr")
    parser.add_argument("--serve", nargs=2, metavar=("SERVER", "ADDRESS"))
    parser.add_argument("--shim")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    return run_reported(args.case, lambda: run_case(args))


if __name__ == "__main__":
    sys.exit(main())
