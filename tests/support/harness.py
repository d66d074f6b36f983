"""What the Python tests share, one of each: the failure they raise, bounded
waits and process stops, the real program's environment, the scripted time
server as a process, a private X session (Xvfb, openbox, and bounded helpers
around xdotool, xprop and import), a Wayland session (sway headless, grim),
the program as an ordinary user under the clock supervisor, a private system
bus with dbusmock's services on it, a wine session, and the boxes found and
closed on the screen as a user would.

The tests reach this module by PYTHONPATH, which ctest sets
(quorvane_add_test's SCRIPT); by hand: PYTHONPATH=tests/support python3 ...
Every wait here is bounded; everything started here is stopped on leaving
its `with`."""

import argparse
import ctypes
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "Quorvane v1.2"
# Every wait in these tests is bounded by one of these, in seconds.
START_TIMEOUT = 30.0
TOOL_TIMEOUT = 10.0
# Where the X servers' display numbers are drawn from, and how often.
DISPLAY_NUMBERS = range(1000, 30000)
DISPLAY_TRIES = 5
BOOT_TIMEOUT = 240.0  # a new wine prefix takes a while on a slow machine
# The accessibility reader needs the system's Python, which has the GObject
# bindings of AT-SPI (python3-gi, gir1.2-atspi-2.0).
SYSTEM_PYTHON = "/usr/bin/python3"
BOX_TEXT_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_box_text.py")
PR_SET_CHILD_SUBREAPER = 36
# Before every run of the real program: no CAP_SYS_TIME in its bounding set.
NO_CLOCK = ["setpriv", "--bounding-set", "-sys_time"]
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
SKIP = 77  # the exit status ctest takes for a skip (SKIP_RETURN_CODE)
# RFC 868 counts from 1900-01-01, Unix time from 1970-01-01: 70 years with 17
# leap days.
RFC868_TO_UNIX = 2208988800


class Failure(Exception):
    """What a test found wrong; its text is the test's failure line."""


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns something true, at most `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def run_reported(label, run):
    """Runs `run()` as a test script's case: a Failure (or a tool that timed
    out) becomes the line "FAIL label: why" on standard error. Returns the
    script's exit status, 1 or 0."""
    try:
        run()
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL {label}: {failure}", file=sys.stderr)
        return 1
    return 0

def main_over_source(label, check):
    """The main of a script whose one argument is --source DIR (the checkout):
    runs check(DIR) as its case (run_reported) and gives its exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    return run_reported(label, lambda: check(args.source))


def stop(process, grace=5.0):
    """Ends a child we started: SIGTERM to its process group, then SIGKILL."""
    if process is None or process.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            continue


# -- the real program ----------------------------------------------------------

STEPPED_LINE = re.compile(r"quorvane: (.*): clock stepped by ([+-]\d+\.\d{3}) s\n")


def stepped_line_problem(err, server, step):
    """What is wrong with `err` as the one line of a run that set the clock
    (as IsSteppedLine in tests/e2e/e2e_helpers.h checks it): "quorvane:
    SERVER: clock stepped by +S.mmm s", its step `step` seconds (from
    shim_step or supervised_step) within 5 ms. None when it is right."""
    line = STEPPED_LINE.fullmatch(err)
    if line is None or line.group(1) != server:
        return f"standard error {err!r}, expected the stepped line for {server}"
    if step is None:
        return "not exactly one clock call to hold the line against"
    if abs(float(line.group(2)) - step) > 0.005:
        return f"stepped by {line.group(2)} s, the clock call by {step:+.6f} s"
    return None


def stderr_problem(err, expect_line, server=None, step=None):
    """What is wrong with a GUI run's standard error: exactly `expect_line`
    and a newline when it is given (the reason beside ":o("); otherwise the
    stepped line for `server` when a clock was set (see stepped_line_problem);
    otherwise nothing at all. None when it is right."""
    if expect_line or server is None:
        want = expect_line + "\n" if expect_line else ""
        return None if err == want else f"standard error holds {err!r}, expected {want!r}"
    return stepped_line_problem(err, server, step)


def shim_step(record, offset=0):
    """The step of the shim's one recorded clock call (`record`, the shim's
    file): its instant minus the program's clock at the call, this
    machine's plus `offset` s. None unless exactly one call was made."""
    calls = open(record).read().splitlines() if os.path.exists(record) else []
    if len(calls) != 1:
        return None
    fields = calls[0].split()
    return (int(fields[2]) + int(fields[3]) / 1e9) - (int(fields[6]) + int(fields[7]) / 1e9 + offset)


def supervised_step(events):
    """The same for the one clock call the clock supervisor answered
    (report_events): its instant minus this machine's clock when it came."""
    calls = [f for kind, f in events if kind == "clock" and "at" in f]
    if len(calls) != 1:
        return None
    call = calls[0]
    return int(call["seconds"]) + int(call["nanoseconds"]) / 1e9 - int(call["at"]) / 1e6


def program_env(base, shim=None, record=None, **changes):
    """The environment of one run of the real program: `base` without a
    preload or the clock shim's settings of its own; the clock shim
    preloaded when `shim` is given, recording into `record` when that is
    given; the sanitizers' options of this process unless `base` has its
    own; then `changes` (NAME=value, or NAME=None to remove one)."""
    env = {k: v for k, v in base.items()
           if k not in ("LD_PRELOAD", "QUORVANE_SHIM_RECORD", "QUORVANE_SHIM_WALL_CLOCK_OFFSET")}
    for name in SANITIZER_OPTIONS:
        if name in os.environ:
            env.setdefault(name, os.environ[name])
    if shim:
        env["LD_PRELOAD"] = shim
        if record:
            env["QUORVANE_SHIM_RECORD"] = record
        # A sanitizer build wants its run-time first; the shim before it is harmless.
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


# -- the scripted time server ----------------------------------------------------

# Set in the environment of a command that private_hosts() started.
PRIVATE_HOSTS_MARK = "QUORVANE_PRIVATE_HOSTS"


def private_hosts(entries, directory, argv):
    """Runs argv (for its exit code) in a private mount namespace whose
    /etc/hosts holds localhost and `entries` ("ADDRESS NAME" lines) and whose
    /etc/resolv.conf names only 127.0.0.1, so that no lookup of its names
    leaves the machine. Needs root (util-linux's unshare)."""
    os.makedirs(directory, exist_ok=True)
    hosts = os.path.join(directory, "hosts")
    resolv = os.path.join(directory, "resolv.conf")
    with open(hosts, "w") as out:
        out.write("127.0.0.1 localhost\n" + "".join(line + "\n" for line in entries))
    with open(resolv, "w") as out:
        out.write("nameserver 127.0.0.1\n")
    mount = ('mount --bind "$0" /etc/hosts && mount --bind "$1" /etc/resolv.conf && '
             'shift && exec "$@"')
    env = dict(os.environ, **{PRIVATE_HOSTS_MARK: "1"})
    return subprocess.call(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                            mount, hosts, resolv] + list(argv), env=env)


class AddressTaken(Failure):
    """The server's address was held by some other process (its exit 1)."""


class ScriptedServer:
    """quorvane_scripted_server on ADDRESS:37, one script a connection (the
    last one repeating), while the `with` lasts: started, awaited until it
    listens (its ready file), stopped on leaving. Its files (ready, count of
    connections, the last send, log) are NAME-* in `directory`. `prefix` goes
    before the program (setpriv, or wine with `env` and `path_for` giving its
    paths)."""

    def __init__(self, program, address, scripts, directory, name="server", max_seconds=90,
                 max_connections=None, prefix=(), env=None, path_for=os.fspath,
                 ready_timeout=START_TIMEOUT):
        self.address = address
        self.log = os.path.join(directory, name + ".log")
        self._ready = os.path.join(directory, name + "-ready")
        self._count = os.path.join(directory, name + "-connections")
        self._sent = os.path.join(directory, name + "-sent")
        for stale in (self._ready, self._count, self._sent):
            if os.path.exists(stale):
                os.remove(stale)
        command = list(prefix) + [program, "--listen", address + ":37"]
        for script in scripts:
            command += ["--script", script]
        command += ["--ready-file", path_for(self._ready), "--count-file", path_for(self._count),
                    "--sent-file", path_for(self._sent), "--max-seconds", str(max_seconds)]
        if max_connections:
            command += ["--max-connections", str(max_connections)]
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log,
                                            start_new_session=True)
        try:
            wait_for(lambda: os.path.exists(self._ready) or self.process.poll() is not None,
                     ready_timeout, f"the scripted server on {address}:37 to listen")
            if self.process.poll() is not None:
                why = AddressTaken if self.process.returncode == 1 else Failure
                raise why(f"the scripted server on {address}:37 ended with "
                          f"{self.process.returncode}: {self.log_tail()!r}")
        except BaseException:
            stop(self.process)
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def connections(self):
        """How many connections it has accepted so far."""
        try:
            with open(self._count) as counts:
                return int(counts.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def last_send(self):
        """(connection from 1, this machine's time in s) just before the last
        step that sent bytes began; None before the first."""
        try:
            with open(self._sent) as sent:
                connection, microseconds = sent.read().split()
                return int(connection), int(microseconds) / 1e6
        except (OSError, ValueError):
            return None

    def finished(self, timeout):
        """Whether it ends by itself (after its --max-connections) within
        `timeout` s."""
        try:
            self.process.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def log_tail(self):
        with open(self.log, errors="replace") as log:
            return log.read()[-500:]

    def stop(self):
        stop(self.process)


class XSession:
    def __init__(self, artifacts_dir, window_manager=True, screen="1024x768x24", prefix=(),
                 accessibility=False):
        self.artifacts_dir = artifacts_dir
        self.window_manager = window_manager
        # Put before every command the session runs (X server, window
        # manager, tools): e.g. setpriv, for a test that runs as full root.
        self.prefix = list(prefix)
        self.screen = screen
        # With accessibility, a private D-Bus session whose accessibility bus
        # GTK joins, so that the box's texts can be read (box_texts).
        self.accessibility = accessibility
        self.display = None
        self._xvfb = None
        self._wm = None
        self._bus = None
        self._bus_address = None
        self._runtime_dir = None

    # -- life cycle ---------------------------------------------------------
    def __enter__(self):
        os.makedirs(self.artifacts_dir, exist_ok=True)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        # Several suites run at once on one machine, each in a network
        # namespace of its own: their X servers share /tmp (lock files, socket
        # files) but not their abstract sockets, and numbers that -displayfd
        # hands out from :0 up have been seen taken twice, two sessions on one
        # server. So the number is drawn from a range no server picks by
        # itself; one that is taken ends the server at once, and the next try
        # draws another.
        failures = []
        for _ in range(DISPLAY_TRIES):
            number = random.choice(DISPLAY_NUMBERS)
            try:
                self.display = self._start_xvfb(number)
                break
            except Failure as failure:
                stop(self._xvfb)
                failures.append(f":{number}: {failure}")
        else:
            raise Failure("no X server started: " + "; ".join(failures))
        if self.accessibility:
            self._start_bus()
        if self.window_manager:
            self._start_window_manager()

    def _start_xvfb(self, number):
        """Starts Xvfb on :`number` and gives the display once it is ready."""
        read_fd, write_fd = os.pipe()
        self._xvfb = subprocess.Popen(
            self.prefix + ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-nolisten", "tcp",
                           "-screen", "0", self.screen],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.artifacts_dir, "xvfb.log"), "ab"), start_new_session=True)
        os.close(write_fd)
        reported = b""
        deadline = time.monotonic() + START_TIMEOUT
        try:
            while not reported.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_fd], [], [], max(left, 0))
                if not ready:
                    raise Failure("Xvfb did not report its display number")
                chunk = os.read(read_fd, 16)
                if not chunk:
                    raise Failure("Xvfb ended before it was ready")
                reported += chunk
        finally:
            os.close(read_fd)
        return ":" + reported.decode().strip()

    def _start_bus(self):
        # The bus starts the accessibility bus and its registry on demand, in
        # its own process group; as the subreaper of this process, we get
        # them back when the bus ends, so none outlives the test.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        # The accessibility bus's socket goes into XDG_RUNTIME_DIR, else into
        # a fixed path under HOME that every session would share.
        if self._runtime_dir is None:
            self._runtime_dir = tempfile.mkdtemp(prefix="quorvane-gui-runtime-")
        read_fd, write_fd = os.pipe()
        self._bus = subprocess.Popen(
            self.prefix + ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.artifacts_dir, "dbus.log"), "wb"),
            start_new_session=True)
        os.close(write_fd)
        address = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not address.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(read_fd, 256) if ready else b""
            if not chunk:
                os.close(read_fd)
                raise Failure("the session bus did not report its address")
            address += chunk
        os.close(read_fd)
        self._bus_address = address.decode().strip()
        self._warm_accessibility_bus()

    def _warm_accessibility_bus(self):
        # GTK joins the accessibility bus, and announces its windows to the
        # registry there, with blocking calls while it starts; on a loaded
        # machine starting both on demand has kept the box from being mapped
        # for longer than the tests wait. Started here, before any program,
        # they are up when GTK asks.
        def send(bus, *argv):
            done = subprocess.run(self.prefix + ["dbus-send", "--print-reply=literal", bus, *argv],
                                  env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=START_TIMEOUT)
            if done.returncode != 0:
                raise Failure(f"dbus-send {' '.join(argv)} failed: {done.stderr.strip()}")
            return done.stdout.strip()

        a11y_address = send("--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress")
        send(f"--bus={a11y_address}", "--dest=org.a11y.atspi.Registry",
             "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer.Ping")

    def _stop_bus(self):
        if self._bus is None:
            return
        group = self._bus.pid
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(group, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + 5.0
            while time.monotonic() < deadline:
                try:
                    os.killpg(group, 0)
                except ProcessLookupError:
                    break
                self._reap()
                time.sleep(0.05)
        self._bus.wait(timeout=5.0)
        self._reap()

    @staticmethod
    def _reap():
        """Collects the bus's helpers that ended after being handed to us."""
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return

    def _start_window_manager(self):
        # On a loaded machine openbox has been seen, rarely, never to take
        # the screen; a second start has always done it. Both tries together
        # stay within START_TIMEOUT, and the failure says what was seen.
        managed = lambda: "window id #" in self.tool(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)
        log = open(os.path.join(self.artifacts_dir, "openbox.log"), "ab")
        seen = []
        for attempt, share in ((1, 0.4), (2, 0.6)):
            self._wm = subprocess.Popen(
                self.prefix + ["openbox", "--sm-disable"], env=self.env(), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
            try:
                wait_for(managed, START_TIMEOUT * share, "openbox to manage the screen")
                return
            except Failure:
                seen.append(f"try {attempt}: openbox "
                            + ("still running" if self._wm.poll() is None
                               else f"exited with {self._wm.returncode}"))
                stop(self._wm)
        raise Failure(f"openbox never managed {self.display} ({'; '.join(seen)})")

    def __exit__(self, *exc):
        stop(self._wm)
        self._stop_bus()
        stop(self._xvfb)
        if self._runtime_dir is not None:
            shutil.rmtree(self._runtime_dir, ignore_errors=True)
        return False

    # -- helpers ------------------------------------------------------------
    def env(self, extra=None):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        if self._bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self._bus_address
            env["XDG_RUNTIME_DIR"] = self._runtime_dir
            env.pop("NO_AT_BRIDGE", None)
        else:
            # No accessibility bus here; without this GTK warns on stderr.
            env["NO_AT_BRIDGE"] = "1"
        env.update(extra or {})
        return env

    def tool(self, *argv, check=True, timeout=TOOL_TIMEOUT):
        done = subprocess.run(self.prefix + list(argv), env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, text=True)
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def windows_named(self, title):
        """Ids of the windows whose name is exactly `title`."""
        out = self.tool("xdotool", "search", "--name", "^" + re.escape(title) + "$", check=False)
        return [int(line) for line in out.split()]

    def geometry(self, window):
        """(x, y, width, height) of a window, position relative to the root."""
        out = self.tool("xwininfo", "-id", str(window))
        values = {}
        for key, name in (("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"),
                          ("Width", "w"), ("Height", "h")):
            match = re.search(re.escape(key) + r":\s+(-?\d+)", out)
            values[name] = int(match.group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def frame_of(self, window):
        """The window manager's frame around a client window."""
        out = self.tool("xwininfo", "-id", str(window), "-tree")
        match = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        return int(match.group(1), 16)

    def prop(self, window, name):
        """One property as xprop prints it, without the name; None when unset."""
        out = self.tool("xprop", "-id", str(window), "-len", "64", name, check=False)
        if "not found" in out or "no such atom" in out or "=" not in out and ":" not in out:
            return None
        return out.split("=", 1)[1].strip() if "=" in out else out.split(":", 1)[1].strip()

    def taskbar_entries(self):
        """Managed windows a taskbar would list: in _NET_CLIENT_LIST, not
        skipping the taskbar, and of a type that taskbars show."""
        out = self.tool("xprop", "-root", "_NET_CLIENT_LIST", check=False)
        ids = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]
        entries = []
        for window in ids:
            state = self.prop(window, "_NET_WM_STATE") or ""
            kind = self.prop(window, "_NET_WM_WINDOW_TYPE") or "_NET_WM_WINDOW_TYPE_NORMAL"
            if "_NET_WM_STATE_SKIP_TASKBAR" in state:
                continue
            if not re.search(r"_NET_WM_WINDOW_TYPE_(NORMAL|DIALOG)", kind):
                continue
            entries.append(window)
        return entries

    def window_name(self, window):
        name = self.prop(window, "_NET_WM_NAME") or self.prop(window, "WM_NAME") or ""
        return name.strip('"')

    def icon(self, window):
        """The whole _NET_WM_ICON as xprop prints it (every size, every
        pixel), or None while the window has none."""
        out = self.tool("xprop", "-id", str(window), "_NET_WM_ICON", check=False)
        return out.split("=", 1)[1] if "=" in out and "Icon (" in out else None

    def await_icon(self, window, timeout=START_TIMEOUT):
        """The window's icon once it carries one (wine and GTK may set it only
        after the window is mapped); at most `timeout` s."""
        return wait_for(lambda: self.icon(window), timeout, f"an icon on window {window}")

    def box_texts(self, title):
        """The texts of the labels in the window captioned `title`, read
        through the accessibility tree; None while no such window is there."""
        if not self._bus_address:
            raise Failure("box_texts needs a session with accessibility")
        done = subprocess.run(self.prefix + [SYSTEM_PYTHON, "-B", BOX_TEXT_READER, title],
                              env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TOOL_TIMEOUT,
                              text=True)
        return done.stdout.splitlines() if done.returncode == 0 else None

    def screenshot(self, name):
        path = os.path.join(self.artifacts_dir, name)
        self.tool("import", "-window", "root", path)
        return path

    def activate(self, window):
        self.tool("xdotool", "windowactivate", "--sync", str(window))
        wait_for(lambda: self.tool("xdotool", "getactivewindow", check=False).strip() == str(window),
                 TOOL_TIMEOUT, "the box to take the focus")

    def key(self, window, key):
        self.activate(window)
        self.tool("xdotool", "key", "--clearmodifiers", key)

    def click(self, x, y):
        self.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def await_exit(self, program, case, timeout, exit_code=0):
        """Waits, at most `timeout` s, for a program whose box was just closed;
        stops it either way. Returns its (stdout, stderr) once it exited with
        `exit_code`."""
        try:
            try:
                out, err = program.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.screenshot(case + "-after-close.png")
                raise Failure(f"still running {timeout} s after the box was closed")
        finally:
            stop(program)
        if program.returncode != exit_code:
            raise Failure(f"exit code {program.returncode}, not {exit_code}; "
                          f"stderr ends {err[-500:]!r}")
        return out, err


# -- the program as an ordinary user, under the clock supervisor -----------------

NOBODY = 65534


def status_of(path):
    """Uid and the capability sets (Cap*: the four of SET_NAMES, the bounding
    set) from a /proc status file."""
    fields = {}
    with open(path) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name.startswith("Cap"):
                fields[name] = int(value.strip(), 16)
            elif name == "Uid":
                fields["Uid"] = int(value.split()[0])
    return fields


def report_events(path):
    """The supervisor's report: (kind, {key: value}) per line."""
    events = []
    if not os.path.exists(path):
        return events
    with open(path) as report:
        for line in report:
            words = line.split()
            if not words:
                continue
            fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
            events.append((" ".join(w for w in words if "=" not in w), fields))
    return events



class Installed:
    """The program and its plugin in a root-owned directory of their own, the
    program carrying cap_sys_time+p for the supervisor's file grant and no
    capability at all for the others; a home and a runtime directory for uid
    65534. Needs root (setcap, chown)."""

    def __init__(self, program, plugin, grant):
        self.root = tempfile.mkdtemp(prefix="quorvane-capdrop-", dir="/tmp")
        os.chmod(self.root, 0o755)
        self.program = os.path.join(self.root, "quorvane")
        shutil.copy(program, self.program)
        os.chmod(self.program, 0o755)
        if plugin:
            shutil.copy(plugin, os.path.join(self.root, os.path.basename(plugin)))
        if grant == "file":
            done = subprocess.run(["setcap", "cap_sys_time+p", self.program],
                                  capture_output=True, text=True, timeout=TOOL_TIMEOUT)
            if done.returncode != 0:
                raise Failure(f"setcap failed (does {self.root} keep extended attributes?): "
                              f"{done.stderr.strip()}")
        carried = subprocess.run(["getcap", self.program], capture_output=True, text=True,
                                 timeout=TOOL_TIMEOUT).stdout.strip()
        if ("cap_sys_time" in carried) != (grant == "file"):
            raise Failure(f"the copy's file capabilities are {carried!r} for the {grant} grant")
        self.home = self._private("home")
        self.runtime = self._private("run")
        self.report = os.path.join(self.root, "report")

    def _private(self, name):
        path = os.path.join(self.root, name)
        os.mkdir(path, 0o700)
        os.chown(path, NOBODY, NOBODY)
        return path

    def keep_report(self, artifacts):
        """A copy of the supervisor's report among a failed test's artifacts."""
        if os.path.exists(self.report):
            shutil.copy(self.report, os.path.join(artifacts, "report"))

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def ordinary_user_env(installed, display=None, **changes):
    """What uid 65534 runs the program with: a home and a runtime folder of
    its own, the display when there is one, then `changes` (program_env's)."""
    base = {"PATH": "/usr/bin:/bin", "HOME": installed.home, "XDG_RUNTIME_DIR": installed.runtime,
            "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1"}
    if display:
        changes["DISPLAY"] = display
    return program_env(base, **changes)


def start_supervised(supervisor, answer, grant, report, argv, env, max_seconds, prefix=(),
                     time_status="unsynced"):
    """Starts `argv` under quorvane_clock_supervisor (see its comment), which
    answers every clock call with `answer`, and a read of the kernel's NTP
    state with `time_status`, and writes its events to `report` (read them
    with report_events). `prefix` goes before the supervisor."""
    return subprocess.Popen(
        list(prefix) + [supervisor, "--answer", answer, "--grant", grant, "--report", report,
                        "--max-seconds", str(int(max_seconds)), "--time-status", time_status,
                        "--"] + list(argv),
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, start_new_session=True)


# -- a private system bus and scripted services on it -----------------------------

# The bus's configuration, the test's own: anyone may connect, own a name and
# call anything (the services here run as root, the program as uid 65534).
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
"""


class Background:
    """A process of the test's own that runs while the `with` lasts: started
    in a session of its own, awaited until `ready()` is true (at most
    `timeout` s), stopped on leaving; `what` names it in failures."""

    def __init__(self, argv, what, ready, timeout=START_TIMEOUT, **popen):
        self.what = what
        popen.setdefault("stdin", subprocess.DEVNULL)
        self.process = subprocess.Popen(argv, start_new_session=True, **popen)
        try:
            wait_for(lambda: self.process.poll() is not None or ready(), timeout, what)
            if self.process.poll() is not None:
                raise Failure(f"{what} ended with {self.process.returncode}")
        except BaseException:
            self.__exit__()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop(self.process)
        return False


class SystemBus(Background):
    """dbus-daemon with SYSTEM_BUS_CONFIG while the `with` lasts, its socket in
    a folder of its own under /tmp that every user can reach; programs reach
    it as their system bus through `env()` (DBUS_SYSTEM_BUS_ADDRESS). Its
    configuration and log are in `directory`."""

    def __init__(self, directory):
        os.makedirs(directory, exist_ok=True)
        self._socket_dir = tempfile.mkdtemp(prefix="quorvane-bus-", dir="/tmp")
        os.chmod(self._socket_dir, 0o755)  # the program (uid 65534) connects too
        self.socket = os.path.join(self._socket_dir, "system_bus_socket")
        self.address = "unix:path=" + self.socket
        config = os.path.join(directory, "system-bus.conf")
        with open(config, "w") as out:
            out.write(SYSTEM_BUS_CONFIG.format(socket=self.socket))
        self.log = os.path.join(directory, "system-bus.log")
        super().__init__(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"],
            "the private system bus",
            lambda: self.send("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetId", check=False) is not None,
            stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"))

    def __exit__(self, *exc):
        super().__exit__()
        shutil.rmtree(self._socket_dir, ignore_errors=True)
        return False

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def send(self, destination, path, method, *arguments, check=True):
        """One method call with dbus-send (arguments in its type:value
        form); the reply as dbus-send prints it, or None on an error reply
        when `check` is false."""
        done = subprocess.run(
            ["dbus-send", f"--bus={self.address}", "--print-reply=literal",
             f"--dest={destination}", path, method, *arguments],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TOOL_TIMEOUT)
        if done.returncode != 0:
            if check:
                raise Failure(f"{method} failed: {done.stderr.strip()}")
            return None
        return done.stdout

    def monitor(self, name, log):
        """busctl monitoring the messages to and from `name` into `log` (see
        BusMonitor), started once the bus says it has become a monitor."""
        return BusMonitor(self, name, log)

    def has_owner(self, name):
        reply = self.send("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:" + name)
        return reply.strip().endswith("true")


class BusMonitor(Background):
    """busctl monitor on a SystemBus while the `with` lasts: each message to
    or from one name, with its header (type, flags, member), in a log."""

    MESSAGE = re.compile(r"Type=(\S+)\s+Endian=\S+\s+Flags=(\d+).*?\n.*?Member=(\S+)")

    def __init__(self, bus, name, log):
        self.log = log
        # The bus logs each new monitor; until then, messages would be missed.
        super().__init__(
            ["busctl", f"--address={bus.address}", "--no-pager", "monitor", name],
            "busctl monitor",
            lambda: "became a monitor" in open(bus.log, errors="replace").read(),
            stdout=open(log, "wb"), stderr=subprocess.STDOUT)

    def method_calls(self, member):
        """The header flags of each method call of `member` seen so far."""
        with open(self.log, errors="replace") as log:
            text = log.read()
        return [int(flags) for kind, flags, name in self.MESSAGE.findall(text)
                if kind == "method_call" and name == member]


class DbusMock(Background):
    """python-dbusmock serving `template` on `bus` while the `with` lasts,
    logging each call to `directory`/NAME.log. The template's bus name and
    object are `name` and `path`; add_method replaces or adds a method."""

    def __init__(self, bus, template, name, path, directory, log_name=None):
        self.bus = bus
        self.name = name
        self.path = path
        self.log = os.path.join(directory, (log_name or template) + ".log")
        if os.path.exists(self.log):
            os.remove(self.log)
        # dbusmock is a module of the system's Python (python3-dbusmock).
        super().__init__(
            [SYSTEM_PYTHON, "-B", "-m", "dbusmock", "--system", "--template", template,
             "-l", self.log],
            f"dbusmock's {template} on the bus", lambda: bus.has_owner(name), env=bus.env(),
            stdout=subprocess.DEVNULL, stderr=open(self.log + ".stderr", "wb"))

    def call(self, method, *arguments, interface="org.freedesktop.DBus.Mock"):
        return self.bus.send(self.name, self.path, f"{interface}.{method}", *arguments)

    def add_method(self, interface, name, in_signature, code):
        """Replaces (or adds) method `name`; `code` is Python run by the mock
        with the arguments in `args`."""
        self.call("AddMethod", "string:" + interface, "string:" + name,
                  "string:" + in_signature, "string:", "string:" + code)

    def calls(self, method):
        """The logged calls of `method`: the words after its name, per call
        (the log's "raised:" lines, which follow a call, are not calls)."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            lines = [line.split() for line in log]
        return [words[2:] for words in lines
                if len(words) > 1 and words[1] == method and words[2:3] != ["raised:"]]


# -- a Wayland session ---------------------------------------------------------------

class WaylandSession(XSession):
    """sway 1.7 headless (pixman, no input devices of its own) on a private
    runtime folder while the `with` lasts, run as uid 65534 when this runs as
    root (sway refuses root), and so is everything the session starts
    (`prefix`). `input_helper` (tests/gui/wayland_input.c) gives the seat a
    pointer and a keyboard before any window maps; key and click drive them.
    With accessibility, a private session bus as in XSession. Screenshots by
    grim; windows as sway's tree lists them. What the session's user runs
    must be where it can read it: `install` copies a file into the session's
    own folder (the build tree may lie where uid 65534 cannot look)."""

    SIZE = (1024, 768)

    def __init__(self, artifacts_dir, input_helper, accessibility=False):
        user = ["--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        super().__init__(artifacts_dir, window_manager=False, accessibility=accessibility,
                         prefix=["setpriv", "--bounding-set", "-sys_time", *user])
        self.input_helper = input_helper
        self._sway = None
        self._input = None
        self._root = None
        self._reader = None
        self.wayland_display = None
        self._swaysock = None

    def _private(self, name, mode=0o700):
        path = os.path.join(self._root, name)
        os.mkdir(path, mode)
        if os.geteuid() == 0:
            os.chown(path, NOBODY, NOBODY)
        return path

    def install(self, path):
        """A copy of `path` in the session's folder, readable by its user."""
        copy = os.path.join(self._root, "bin", os.path.basename(path))
        os.makedirs(os.path.dirname(copy), mode=0o755, exist_ok=True)
        shutil.copy(path, copy)
        os.chmod(copy, 0o755)
        return copy

    def box_texts(self, title):
        if not self._bus_address:
            raise Failure("box_texts needs a session with accessibility")
        done = subprocess.run(self.prefix + [SYSTEM_PYTHON, "-B", self._reader, title],
                              env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TOOL_TIMEOUT, text=True)
        return done.stdout.splitlines() if done.returncode == 0 else None

    def _start(self):
        self._root = tempfile.mkdtemp(prefix="quorvane-wayland-", dir="/tmp")
        os.chmod(self._root, 0o755)
        self._reader = self.install(BOX_TEXT_READER)
        self.input_helper = self.install(self.input_helper)
        self._runtime_dir = self._private("run")
        self.home = self._private("home")
        self.shared = self._private("shared", 0o755)  # the session's files for the test
        config = os.path.join(self._root, "sway.conf")
        with open(config, "w") as out:
            width, height = self.SIZE
            out.write(f"output HEADLESS-1 resolution {width}x{height} position 0 0\n"
                      "default_border none\n")
        os.chmod(config, 0o644)
        env = self._base_env()
        env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        self._sway = subprocess.Popen(
            self.prefix + ["sway", "-c", config], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.artifacts_dir, "sway.log"), "wb"),
            start_new_session=True)

        def sockets():
            if self._sway.poll() is not None:
                raise Failure(f"sway ended with {self._sway.returncode}")
            names = os.listdir(self._runtime_dir)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (display[0], ipc[0]) if display and ipc else None

        self.wayland_display, ipc = wait_for(sockets, START_TIMEOUT, "sway's sockets")
        self._swaysock = os.path.join(self._runtime_dir, ipc)
        wait_for(lambda: self.tool("swaymsg", "-t", "get_version", check=False), START_TIMEOUT,
                 "sway to answer")
        if self.accessibility:
            self._start_bus()
        self._input = subprocess.Popen(
            self.prefix + [self.input_helper, str(self.SIZE[0]), str(self.SIZE[1])],
            env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.artifacts_dir, "wayland-input.log"), "wb"), text=True,
            start_new_session=True)
        self._await_input("ready")

    def _await_input(self, word):
        ready, _, _ = select.select([self._input.stdout], [], [], TOOL_TIMEOUT)
        line = self._input.stdout.readline().strip() if ready else ""
        if line != word:
            raise Failure(f"the input helper said {line!r}, not {word!r} "
                          f"(exit {self._input.poll()})")

    def _input_command(self, command):
        self._input.stdin.write(command + "\n")
        self._input.stdin.flush()
        self._await_input("ok")

    def __exit__(self, *exc):
        if self._input is not None and self._input.stdin:
            try:
                self._input.stdin.close()
            except OSError:
                pass
        stop(self._input)
        self._stop_bus()
        stop(self._sway)
        if self._root is not None:
            shutil.rmtree(self._root, ignore_errors=True)
        return False

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self._runtime_dir)
        # The leak checker reads its suppressions as the session's user, at
        # exit and only when GTK's kept allocations are there to match: a copy
        # that user can read (a clone under /root is closed to it).
        options = env.get("LSAN_OPTIONS")
        if options and self._root:
            env["LSAN_OPTIONS"] = ":".join(
                "suppressions=" + self.install(part.split("=", 1)[1])
                if part.startswith("suppressions=") else part for part in options.split(":"))
        return env

    def env(self, extra=None):
        env = self._base_env()
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
            env["SWAYSOCK"] = self._swaysock
        if self._bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self._bus_address
            env.pop("NO_AT_BRIDGE", None)
        else:
            env["NO_AT_BRIDGE"] = "1"
        env.update(extra or {})
        return env

    def windows_named(self, title):
        """sway's views whose title is exactly `title`, as (id, rect) pairs."""
        tree = json.loads(self.tool("swaymsg", "-r", "-t", "get_tree"))
        found = []

        def walk(node):
            if node.get("name") == title and node.get("type") in ("con", "floating_con"):
                found.append((node["id"], node["rect"]))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(tree)
        return found

    def screenshot(self, name):
        shot = os.path.join(self.shared, name)
        self.tool("grim", shot)
        path = os.path.join(self.artifacts_dir, name)
        shutil.copy(shot, path)
        return path

    def key(self, window, key):
        self._input_command("key " + key)

    def click(self, x, y):
        self._input_command(f"move {x} {y}")
        self._input_command("click")


# -- wine ------------------------------------------------------------------------

def windows_path(path):
    """The Z: path wine gives a Unix path (Z: is the root of the file system)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    """A wine session of its own on an X session (or, with `session` None,
    on no display at all): its server and services start on entering (in
    `prefix`, quiet) and end on leaving; tests that share a prefix must not
    run at the same time."""

    def __init__(self, session, prefix):
        self.session = session
        quiet = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        if session is not None:
            self.env = session.env(quiet)
        else:
            self.env = {k: v for k, v in os.environ.items()
                        if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            self.env.update(quiet)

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

    # Wine's message-box trace, and its notes on the event log's calls (wine
    # writes no log: its RegisterEventSource and ReportEvent are stubs that
    # say what they were given).
    TRACE = "trace+msgbox,fixme+advapi,warn+eventlog,err+eventlog,trace+eventlog"

    def start(self, argv, trace=False, extra_env=None, stdout=subprocess.PIPE):
        """Starts a Windows program; with `trace`, wine's message-box and
        event-log traces on its standard error (see box_texts and
        wine_events). Its standard output is a pipe unless `stdout` says
        otherwise (DEVNULL: a character device, as a run without a
        redirection has none that the program writes to)."""
        env = dict(self.env, WINEDEBUG=self.TRACE if trace else "-all", **(extra_env or {}))
        return subprocess.Popen(["wine"] + argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

    def scripted_server(self, program, address, scripts, directory, **options):
        """The Windows build of the scripted server, under this session."""
        return ScriptedServer(program, address, scripts, directory, prefix=["wine"],
                              env=self.env, path_for=windows_path, **options)


def box_texts(stderr):
    """The texts of the message boxes shown, from wine's msgbox trace."""
    return re.findall(r'trace:msgbox:MSGBOX_OnInit L"(.*)"', stderr)


# Wine's notes on the event log's calls (Wine.start with trace): the source
# asked for; each report's handle, type, category, event ID, user, number of
# strings, data size, strings and data (the pointers as hexadecimal); each of
# its strings, for a warning (warn), an error (err) or anything else (trace).
EVENT_SOURCE = re.compile(r'fixme:advapi:RegisterEventSourceW \(\(null\),L"(.*)"\): stub')
EVENT_REPORT = re.compile(
    r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x([0-9a-f]{4}),0x([0-9a-f]{8}),"
    r"([0-9A-Fa-f]+),0x([0-9a-f]{4}),0x([0-9a-f]{8}),[0-9A-Fa-f]+,([0-9A-Fa-f]+)\): stub")
EVENT_STRING = re.compile(r'(?:warn|err|trace):eventlog:ReportEventW L"(.*)"')


def wine_events(stderr):
    """The events a program reported, in order, from wine's trace: for each,
    a dict of the source, type, category, id, whether a user and data were
    given, the number of strings, and the strings as wine printed them; and
    the position of its report in `stderr` (to order it against a box)."""
    events, source = [], None
    for line in re.finditer(r".*", stderr):
        text = line.group(0)
        if found := EVENT_SOURCE.search(text):
            source = found.group(1)
        elif found := EVENT_REPORT.search(text):
            kind, category, event_id, user, count, size, data = found.groups()
            events.append({"source": source, "type": int(kind, 16),
                           "category": int(category, 16), "id": int(event_id, 16),
                           "user": int(user, 16) != 0, "count": int(count, 16),
                           "data": int(size, 16) != 0 or int(data, 16) != 0, "strings": [],
                           "at": line.start()})
        elif (found := EVENT_STRING.search(text)) and events:
            events[-1]["strings"].append(found.group(1))
    return events


def find_wine_box(session, caption, timeout=START_TIMEOUT):
    """The box among the windows named `caption`: the hidden application
    window carries the same name but is 1 x 1 pixels."""
    def boxes():
        return [w for w in session.windows_named(caption) if session.geometry(w)[2] > 1]
    found = wait_for(boxes, timeout, f"a box captioned {caption!r}")
    if len(found) != 1:
        raise Failure(f"expected one box captioned {caption!r}, found {len(found)}")
    return found[0]


# -- the GTK box -------------------------------------------------------------------

# Bounds, in seconds: the box must appear, and the program end once the box
# is closed, within these. Bounds only: the box takes about a second here, but
# a two-core machine running the other suites beside it has needed far more.
GTK_APPEAR_TIMEOUT = 60.0
GTK_EXIT_TIMEOUT = 10.0


def find_gtk_box(session, case):
    """Finds the box by its caption and checks what the window manager sees:
    mapped, the one taskbar entry, with an icon. A screenshot goes to
    <artifacts>/<case>.png."""
    boxes = wait_for(lambda: session.windows_named(TITLE), GTK_APPEAR_TIMEOUT, "the box")
    if len(boxes) != 1:
        raise Failure(f"expected one window captioned {TITLE!r}, found {len(boxes)}")
    box = boxes[0]
    # Mapped and managed: it is listed by openbox once it has a frame.
    wait_for(lambda: box in session.taskbar_entries(), GTK_APPEAR_TIMEOUT, "the box on the taskbar")
    entries = session.taskbar_entries()
    if entries != [box]:
        raise Failure(f"expected the box as the one taskbar entry, found {entries}")
    try:
        session.await_icon(box, GTK_APPEAR_TIMEOUT)
    except Failure:
        raise Failure("the box carries no window icon (_NET_WM_ICON)") from None
    session.screenshot(case + ".png")
    return box


def close_gtk_box(session, box, how):
    """Closes the box by enter, escape, click_ok or close_button."""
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
        raise Failure(f"unknown way to close: {how}")


def check_gtk_box_text(session, expected, caption_drawn=False):
    """The box's one text, read through the accessibility tree, is
    `expected`; with `caption_drawn` (client-side decorations, as on
    Wayland) the title bar's caption comes first."""
    texts = []
    wanted = [TITLE, expected] if caption_drawn else [expected]

    def read():
        texts[:] = session.box_texts(TITLE) or []
        return texts == wanted

    try:
        wait_for(read, GTK_APPEAR_TIMEOUT, f"the box's texts to read {wanted!r}", interval=0.2)
    except Failure:
        raise Failure(f"the box's texts are {texts!r}, expected {wanted!r}") from None


def show_and_close_gtk_box(session, case, command, env=None, expect_text=None):
    """Runs `command`, which shows one GTK box captioned TITLE, finds and
    checks the box, closes it as `case` says (a way of close_gtk_box), and
    returns (stdout, stderr) once the program exited 0 with the box gone."""
    program = subprocess.Popen(command, env=env or session.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        box = find_gtk_box(session, case)
        if expect_text is not None:
            check_gtk_box_text(session, expect_text)
        close_gtk_box(session, box, case)
    except BaseException:
        stop(program)
        raise
    out, err = session.await_exit(program, case, GTK_EXIT_TIMEOUT)
    if session.windows_named(TITLE):
        raise Failure("the box is still on the screen after the program ended")
    return out, err
