"""The GTK box on a private X server with openbox, driven as a user would.

    gtk_box_test.py --case CASE --artifacts DIR -- COMMAND...

COMMAND shows one box captioned "Quorvane v1.2" (the real program, or the
plugin runner) and must exit 0 once the box is closed. Cases:
  enter, escape, click_ok, close_button   close the box that way
  no_display                              run COMMAND without a display: it
                                          must not wait (the plugin reports
                                          "no display")
A screenshot of the screen with the box up is kept in DIR/<case>.png."""

import argparse
import os
import subprocess
import sys

from xsession import SessionError, XSession, stop, wait_for

TITLE = "Quorvane v1.2"
# Bounds, in seconds: the box must appear, and the program end once the box
# is closed, within these.
APPEAR_TIMEOUT = 20.0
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


def run_case(case, artifacts, command):
    if case == "no_display":
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=EXIT_TIMEOUT, text=True)
        # The runner maps the plugin's "no display" result to 2.
        if done.returncode != 2:
            raise SessionError(f"expected exit 2 without a display, got {done.returncode}: "
                               f"{done.stdout!r} {done.stderr!r}")
        return
    with XSession(artifacts) as session:
        program = subprocess.Popen(command, env=session.env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
        try:
            box = check_box(session, case)
            close(session, box, case)
        except BaseException:
            stop(program)
            raise
        out, err = session.await_exit(program, case, EXIT_TIMEOUT)
        if session.windows_named(TITLE):
            raise SessionError("the box is still on the screen after the program ended")
        # A box shown is the whole outcome: nothing goes to the console too.
        if err.strip():
            raise SessionError(f"unexpected output on stderr: {err.strip()!r}")
        print(f"{case}: box found, one taskbar entry with an icon, closed, exit 0; stdout {out!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    try:
        run_case(args.case, args.artifacts, args.command)
    except (SessionError, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
