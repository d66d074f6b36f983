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
  line that says why beside ":o("); without it, nothing.
--serve: runs the scripted time server SERVER on ADDRESS:37 with one correct
  answer per connection while COMMAND runs.
--shim: preloads the clock shim into COMMAND, which must then make exactly
  one clock call (recorded in DIR/shim-record)."""

import argparse
import os
import subprocess
import sys

from xsession import SessionError, XSession, stop, wait_for

TITLE = "Quorvane v1.2"
# Bounds, in seconds: the box must appear, and the program end once the box
# is closed, within these. Bounds only: the box takes about a second here, but
# a two-core machine running the other suites beside it has needed far more.
APPEAR_TIMEOUT = 60.0
EXIT_TIMEOUT = 10.0


def check_box(session, case):
    """Finds the box by its caption and checks what the window manager sees."""
    boxes = wait_for(lambda: session.windows_named(TITLE), APPEAR_TIMEOUT, "the box")
    if len(boxes) != 1:
        raise SessionError(f"expected one window captioned {TITLE!r}, found {len(boxes)}")
    box = boxes[0]
    # Mapped and managed: it is listed by openbox once it has a frame.
    wait_for(lambda: box in session.taskbar_entries(), APPEAR_TIMEOUT, "the box on the taskbar")
    entries = session.taskbar_entries()
    if entries != [box]:
        raise SessionError(f"expected the box as the one taskbar entry, found {entries}")
    try:
        session.await_icon(box, APPEAR_TIMEOUT)
    except SessionError:
        raise SessionError("the box carries no window icon (_NET_WM_ICON)") from None
    session.screenshot(case + ".png")
    return box


def close(session, box, how):
    if how == "enter":
        session.key(box, "Return")
    elif how == "escape":
        session.key(box, "Escape")
    elif how == "click_ok":
        # The single button spans the bottom of the box.
        x, y, width, height = session.geometry(box)
        session.activate(box)
        session.click(x + width // 2, y + height - 16)
    elif how == "close_button":
        # openbox's default layout puts the close button last in the title bar.
        x, y, width, _ = session.geometry(session.frame_of(box))
        session.activate(box)
        session.click(x + width - 11, y + 10)
    else:
        raise SessionError(f"unknown way to close: {how}")


def start_server(server, address, artifacts):
    ready = os.path.join(artifacts, "server-ready")
    if os.path.exists(ready):
        os.remove(ready)
    process = subprocess.Popen(
        [server, "--listen", f"{address}:37", "--script", "time;close", "--ready-file", ready,
         "--max-seconds", "90"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(artifacts, "server.log"), "wb"), start_new_session=True)
    try:
        wait_for(lambda: os.path.exists(ready) or process.poll() is not None, APPEAR_TIMEOUT,
                 "the time server")
        if process.poll() is not None:
            raise SessionError(f"the time server on {address}:37 ended with {process.returncode}")
    except BaseException:
        stop(process)
        raise
    return process


def program_env(session, args):
    extra = {}
    if args.shim:
        extra["LD_PRELOAD"] = args.shim
        extra["QUORVANE_SHIM_RECORD"] = os.path.join(args.artifacts, "shim-record")
        # A sanitizer build wants its run-time first; the shim before it is harmless.
        extra["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return session.env(extra)


def check_text(session, expected):
    texts = []

    def read():
        texts[:] = session.box_texts(TITLE) or []
        return texts == [expected]

    try:
        wait_for(read, APPEAR_TIMEOUT, f"the box's text to read {expected!r}", interval=0.2)
    except SessionError:
        raise SessionError(f"the box's texts are {texts!r}, expected [{expected!r}]") from None


def run_case(case, artifacts, command, args=None, expect_stderr=None):
    if args is None:  # only the box and its closing, as other suites drive it
        args = argparse.Namespace(artifacts=artifacts, expect_text=None, empty_stdout=False,
                                  expect_stderr=expect_stderr, serve=None, shim=None)
    if case == "no_display":
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=EXIT_TIMEOUT, text=True)
        # The runner maps the plugin's "no display" result to 2.
        if done.returncode != 2:
            raise SessionError(f"expected exit 2 without a display, got {done.returncode}: "
                               f"{done.stdout!r} {done.stderr!r}")
        return
    os.makedirs(artifacts, exist_ok=True)
    record = os.path.join(artifacts, "shim-record")
    if os.path.exists(record):
        os.remove(record)
    server = start_server(args.serve[0], args.serve[1], artifacts) if args.serve else None
    try:
        with XSession(artifacts, accessibility=args.expect_text is not None) as session:
            out, err = show_and_close(session, case, command, args)
    finally:
        stop(server)
    # A box shown is the whole outcome: nothing goes to the console too.
    if args.empty_stdout and out:
        raise SessionError(f"unexpected output on stdout: {out!r}")
    want_err = args.expect_stderr + "\n" if args.expect_stderr else ""
    if err != want_err:
        raise SessionError(f"standard error holds {err!r}, expected {want_err!r}")
    if args.shim:
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        if len(calls) != 1 or not calls[0].startswith("clock_settime "):
            raise SessionError(f"expected one clock_settime call, the shim saw {calls!r}")
    print(f"{case}: box found, one taskbar entry with an icon"
          + (f", text {args.expect_text!r}" if args.expect_text is not None else "")
          + f", closed, exit 0; stdout {out!r}")


def show_and_close(session, case, command, args):
    program = subprocess.Popen(command, env=program_env(session, args), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        box = check_box(session, case)
        if args.expect_text is not None:
            check_text(session, args.expect_text)
        close(session, box, case)
    except BaseException:
        stop(program)
        raise
    out, err = session.await_exit(program, case, EXIT_TIMEOUT)
    if session.windows_named(TITLE):
        raise SessionError("the box is still on the screen after the program ended")
    return out, err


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
    try:
        run_case(args.case, args.artifacts, args.command, args)
    except (SessionError, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
