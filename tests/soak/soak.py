#!/usr/bin/env python3
"""Robustness soak of the real Linux program against a scripted RFC 868 server.

Each run draws a server behaviour at random (the answer in pieces, delays under
and over the 2000 ms Timeout, an early close, a reset, a count of 0, extra
bytes, silence, a probe that fails, a refused clock call, ...), starts
quorvane_scripted_server on 127.0.0.N:37 with one script for the probe and one
for the time exchange, runs the program against it, and checks what the run
must give for that behaviour:

  - exit code 0 and exactly ":o)" or ":o(" on standard output; on standard
    error nothing after ":o)", and after ":o(" only the one line that names
    the server and the behaviour's reason (no crash, no last-chance report);
  - the clock call (seen by the preloaded clock shim) made exactly once with
    the server's count, corrected by the delay, on success, and never on a
    failure path;
  - the number of connections the server accepted (1 when the probe fails);
  - the run's duration within its bound (and at least the Timeout where a
    wait must run out).

Every program run is under `setpriv --bounding-set -sys_time` with the shim
preloaded (or, for a refused clock call, without it), so no run can set this
machine's clock. Needs root for port 37; exits 77 (skipped) without it.

  PYTHONPATH=tests/support tests/soak/soak.py --program build/release/quorvane \\
          --server build/release/tests/support/quorvane_scripted_server \\
          --shim build/release/tests/e2e/libquorvane_clock_shim.so [--runs 300] [--jobs 8]
  soak.py ... --valgrind      a few fixed behaviours under valgrind --error-exitcode=1
"""
import argparse
import concurrent.futures
import dataclasses
import math
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import (NO_CLOCK, RFC868_TO_UNIX, SKIP, AddressTaken, ScriptedServer, program_env,
                     shim_step, stepped_line_problem)

TIMEOUT_MS = 2000        # the program's Timeout for each read of the exchange
PROBE_LIMIT_MS = 10000   # the probe's own bound on its whole exchange
UNDER_MS = 1500          # a delay safely under the Timeout
OVER_MS = 2500           # a delay safely over it
SLACK_MS = 1500          # start-up, scheduling and the server's own pace
ERA = 2**32              # a count with its top bit clear is read this much later
# The reasons the program gives beside ":o(".
READ_TIMEOUT = "Read Timeout"
NO_ANSWER = "No usable answer (fewer than 4 bytes, or a count of 0)"
RESET = "Socket Error # 10054 Connection reset by peer."
ZONES = ["UTC", "Asia/Kolkata", "America/New_York", "Australia/Lord_Howe", "Pacific/Chatham"]


@dataclasses.dataclass
class Behaviour:
    name: str
    probe: str              # the server's script for the first connection
    exchange: str           # ... and for the second
    sets_clock: bool        # ":o)" and one clock call, or ":o(" and none
    connections: int        # how many the server must see
    count: int = 0          # the count sent, when sets_clock
    exchange_delay_ms: int = 0  # the waits before the 4th byte of the exchange
    busy_ms: int = 0        # how long the run may take beyond its slack
    min_ms: int = 0         # how long it must take at least (a wait running out)
    shim: bool = True       # preload the clock shim (False: the clock call is refused)
    tz: str = "UTC"
    reason: str = ""        # what the line beside ":o(" says after the server's name


def hex_of(count):
    return "hex:%08X" % count


def now_count():
    return (int(time.time()) + RFC868_TO_UNIX) % 2**32


def pieces(data, rng, max_wait):
    """The bytes cut into 1 to len pieces, each after a wait of up to max_wait."""
    cuts = sorted(rng.sample(range(1, len(data)), rng.randint(0, len(data) - 1)))
    steps, waits, start = [], [], 0
    for end in cuts + [len(data)]:
        wait = rng.randint(0, max_wait)
        waits.append(wait)
        steps += ["wait:%d" % wait, "hex:" + data[start:end].hex().upper()]
        start = end
    return steps, waits


def answer(rng, name="answer", count=None, tz=None, **fields):
    count = now_count() if count is None else count
    return Behaviour(name, "time;close", hex_of(count) + ";close", True, 2, count=count,
                     tz=tz or rng.choice(ZONES), **fields)


def in_pieces(rng):
    count = now_count()
    steps, waits = pieces(count.to_bytes(4, "big"), rng, UNDER_MS)
    return Behaviour("pieces", "time;close", ";".join(steps + ["close"]), True, 2, count=count,
                     exchange_delay_ms=sum(waits), busy_ms=sum(waits))


def late_piece(rng):
    count = now_count().to_bytes(4, "big")
    before = rng.randint(0, 3)
    early, waits = pieces(count[:before], rng, UNDER_MS) if before else ([], [])
    late = rng.randint(OVER_MS, OVER_MS + 500)
    script = early + ["wait:%d" % late, "hex:" + count[before:].hex().upper(), "close"]
    return Behaviour("late_piece_%d" % before, "time;close", ";".join(script), False, 2,
                     busy_ms=sum(waits) + TIMEOUT_MS, min_ms=TIMEOUT_MS, reason=READ_TIMEOUT)


def short_close(rng):
    n = rng.randint(1, 3)
    return Behaviour("close_after_%d" % n, "time;close",
                     hex_of(now_count())[:4 + 2 * n] + ";close", False, 2, reason=NO_ANSWER)


def close_at_once(rng):
    return Behaviour("close_at_once", "time;close", "close", False, 2,
                     reason="Connection Closed Gracefully.")


def reset(rng):
    n = rng.randint(0, 3)
    sent = hex_of(now_count())[:4 + 2 * n] + ";" if n else ""
    return Behaviour("reset_after_%d" % n, "time;close", sent + "reset", False, 2, reason=RESET)


def count_zero(rng):
    return Behaviour("count_zero", "time;close", "hex:00000000;close", False, 2, reason=NO_ANSWER)


def extra_bytes(rng):
    count = now_count()
    extra = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16))).hex().upper()
    tail = rng.choice(["close", "silence:3000", "reset"])
    return Behaviour("extra_bytes_then_" + tail.split(":")[0], "time;close",
                     "%s;hex:%s;%s" % (hex_of(count), extra, tail), True, 2, count=count)


def silence(rng):
    return Behaviour("silence", "time;close", "silence:%d" % (TIMEOUT_MS + 1500), False, 2,
                     busy_ms=TIMEOUT_MS, min_ms=TIMEOUT_MS, reason=READ_TIMEOUT)


def random_count(rng):
    count = rng.randrange(1, 2**32)
    return answer(rng, "random_count", count=count, tz="UTC")


def slow_probe(rng):
    # The probe has no Timeout of its own: a pause longer than 2000 ms is fine there.
    pause = rng.randint(OVER_MS, OVER_MS + 500)
    b = answer(rng, "slow_probe", busy_ms=pause)
    b.probe = "time;wait:%d;text:more;close" % pause
    return b


def probe_closes_at_once(rng):
    b = answer(rng, "probe_closes_at_once")
    b.probe = "close"
    return b


def probe_reset(rng):
    return Behaviour("probe_reset", "time;reset", "time;close", False, 1, reason=RESET)


def probe_streams(rng):
    return Behaviour("probe_streams", "stream:5000", "time;close", False, 1, busy_ms=1000,
                     reason="The server sent more than 65536 bytes without closing the connection.")


def probe_silence(rng):
    return Behaviour("probe_silence", "silence:%d" % (PROBE_LIMIT_MS + 2000), "time;close",
                     False, 1, busy_ms=PROBE_LIMIT_MS, min_ms=PROBE_LIMIT_MS, reason=READ_TIMEOUT)


def refused(rng):
    b = answer(rng, "clock_call_refused")
    b.sets_clock, b.shim = False, False
    b.reason = "Cannot set the clock: Operation not permitted"
    return b


# (weight, generator): the answer and its variations most often; the 10 s
# probe silence rarely.
BEHAVIOURS = [
    (6, answer), (5, in_pieces), (4, late_piece), (3, short_close), (2, close_at_once),
    (3, reset), (2, count_zero), (3, extra_bytes), (2, silence), (3, random_count),
    (1, slow_probe), (1, probe_closes_at_once), (2, probe_reset), (1, probe_streams),
    (0.3, probe_silence), (2, refused),
]
VALGRIND_BEHAVIOURS = [answer, in_pieces, silence, reset, short_close, refused]


class AddressPool:
    """Loopback addresses for the servers, 127.0.0.first and up; one that some
    other process holds is put aside and another taken."""

    def __init__(self, first, size):
        self.free = queue.Queue()
        for n in range(first, min(first + size, 255)):
            self.free.put("127.0.0.%d" % n)

    def take(self):
        try:
            return self.free.get(timeout=60)
        except queue.Empty:
            raise RuntimeError("no free loopback address for a server")

    def give_back(self, address):
        self.free.put(address)


class Soak:
    def __init__(self, options):
        self.options = options
        self.pool = AddressPool(options.first_address, options.addresses)
        self.lock = threading.Lock()
        self.failures = []
        self.done = 0

    def start_server(self, directory, behaviour, bound_ms):
        for _ in range(20):
            address = self.pool.take()
            try:
                # Two is the most a run makes; a server that saw fewer is
                # stopped once the program has ended.
                return ScriptedServer(self.options.server, address,
                                      [behaviour.probe, behaviour.exchange], directory,
                                      max_seconds=math.ceil(bound_ms / 1000) + 5,
                                      max_connections=2, ready_timeout=5)
            except AddressTaken:
                continue  # held by some other process: leave it out and take another
        raise RuntimeError("could not find a free loopback address")

    def stop_server(self, server, b):
        """Lets the server finish (it exits by itself after two connections)
        or, when the run was to make only one, gives a second one a moment to
        show before the server is stopped."""
        if server.finished(5 if b.connections == 2 else 0.25):
            return []
        server.stop()
        if b.connections == 2:
            return ["the server did not finish its two connections"]
        return []

    def program_command(self, directory, behaviour):
        command = list(NO_CLOCK)
        if self.options.valgrind:
            command += ["valgrind", "--error-exitcode=1", "--leak-check=full",
                        "--errors-for-leak-kinds=definite", "--track-fds=no",
                        "--log-file=" + os.path.join(directory, "valgrind.log")]
        return command + [self.options.program]

    def run_one(self, index, behaviour):
        directory = tempfile.mkdtemp(prefix="quorvane-soak-")
        try:
            problems = self.check_run(directory, behaviour)
        except Exception as error:  # a harness failure is a failure of the run too
            problems = ["harness: %s" % error]
        with self.lock:
            self.done += 1
            if problems:
                self.failures.append((index, behaviour, problems))
                print("FAIL %3d %-24s %s" % (index, behaviour.name, "; ".join(problems)),
                      flush=True)
            elif self.options.verbose:
                print("ok   %3d %s" % (index, behaviour.name), flush=True)
        if not problems:
            shutil.rmtree(directory, ignore_errors=True)
        else:
            print("     kept %s" % directory, flush=True)

    def check_run(self, directory, b):
        slack = SLACK_MS * (10 if self.options.valgrind else 1)
        bound_ms = b.busy_ms + slack
        server = self.start_server(directory, b, bound_ms)
        problems = []
        try:
            record = os.path.join(directory, "shim")
            env = program_env(os.environ, shim=self.options.shim if b.shim else None,
                              record=record, TZ=b.tz, DISPLAY=None, WAYLAND_DISPLAY=None)
            started = time.monotonic()
            try:
                run = subprocess.run(self.program_command(directory, b) + [server.address],
                                     stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                     timeout=bound_ms / 1000 + 5, start_new_session=True)
            except subprocess.TimeoutExpired:
                return ["the run did not end within %d ms" % (bound_ms + 5000)]
            elapsed_ms = (time.monotonic() - started) * 1000

            if run.returncode != 0:
                problems.append("exit code %d%s" % (run.returncode, " (valgrind found errors)"
                                                    if self.options.valgrind else ""))
            want = b":o)\n" if b.sets_clock else b":o(\n"
            if run.stdout != want:
                problems.append("output %r, want %r" % (run.stdout, want))
            if b.sets_clock:
                problem = stepped_line_problem(run.stderr.decode(errors="replace"),
                                               server.address, shim_step(record))
                if problem:
                    problems.append(problem)
            else:
                want_err = ("quorvane: %s: %s\n" % (server.address, b.reason)).encode()
                if run.stderr != want_err:
                    problems.append("standard error %r, want %r" % (run.stderr[:300], want_err))
            if elapsed_ms > bound_ms:
                problems.append("took %d ms, bound %d ms" % (elapsed_ms, bound_ms))
            if elapsed_ms < b.min_ms - 50:
                problems.append("took %d ms, at least %d ms expected" % (elapsed_ms, b.min_ms))
            problems += self.check_clock_calls(record, b)
            if self.options.valgrind:
                log = open(os.path.join(directory, "valgrind.log")).read()
                if "ERROR SUMMARY: 0 errors" not in log:
                    problems.append("valgrind: " + log[-400:])
        finally:
            problems += self.stop_server(server, b)
            self.pool.give_back(server.address)
        accepted = server.connections()
        if accepted != b.connections:
            problems.append("server saw %d connection(s), want %d" % (accepted, b.connections))
        return problems

    def check_clock_calls(self, record, b):
        lines = open(record).read().splitlines() if os.path.exists(record) else []
        if not b.sets_clock:
            return ["a clock call on a failure path: %s" % lines] if lines else []
        if len(lines) != 1:
            return ["%d clock calls, want 1" % len(lines)]
        fields = lines[0].split()
        if fields[0] != "clock_settime" or fields[1] != "0":
            return ["clock call %s on clock %s" % (fields[0], fields[1])]
        requested = int(fields[2])
        # The corrected count: half the measured span in whole seconds on top,
        # the sum wrapping as the 32-bit count does, and read in the next era
        # when its top bit is clear.
        corrected = [(b.count + d) % 2**32 for d in range(b.exchange_delay_ms // 2000,
                                                           (b.exchange_delay_ms + SLACK_MS) // 2000 + 1)]
        allowed = [c + (0 if c >> 31 else ERA) - RFC868_TO_UNIX for c in corrected]
        if requested not in allowed:
            return ["asked for %d, want one of %s" % (requested, allowed)]
        return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--seed", type=int, default=None)
    # The defaults are the soak's loopback block (cmake/testing.cmake).
    parser.add_argument("--first-address", type=int, default=120,
                        help="servers listen on 127.0.0.N:37 from this N up")
    parser.add_argument("--addresses", type=int, default=40)
    parser.add_argument("--valgrind", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()

    if os.geteuid() != 0:
        print("soak: SKIP: the servers need root for port 37")
        return SKIP
    needed = ["setpriv"] + (["valgrind"] if options.valgrind else [])
    for tool in needed:
        if shutil.which(tool) is None:
            print("soak: SKIP: %s is not installed" % tool)
            return SKIP

    seed = options.seed if options.seed is not None else random.randrange(2**32)
    rng = random.Random(seed)
    if options.valgrind:
        plan = [make(rng) for make in VALGRIND_BEHAVIOURS]
        jobs = min(options.jobs, len(plan))
    else:
        weights = [w for w, _ in BEHAVIOURS]
        plan = [rng.choices(BEHAVIOURS, weights)[0][1](rng) for _ in range(options.runs)]
        jobs = options.jobs
    print("soak: %d runs, %d at a time, seed %d%s" % (
        len(plan), jobs, seed, ", under valgrind" if options.valgrind else ""), flush=True)

    soak = Soak(options)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for future in [pool.submit(soak.run_one, i, b) for i, b in enumerate(plan)]:
            future.result()
    tally = {}
    for b in plan:
        tally[b.name] = tally.get(b.name, 0) + 1
    print("soak: behaviours: " + ", ".join("%s %d" % kv for kv in sorted(tally.items())))
    print("soak: %d runs in %.1f s, %d failed (seed %d)" % (
        len(plan), time.monotonic() - started, len(soak.failures), seed))
    return 1 if soak.failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
