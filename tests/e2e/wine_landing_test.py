"""The landing table (landing_cases.txt) for the Windows build under wine.

    wine_landing_test.py --prefix WINEPREFIX --artifacts DIR --shim CLOCK_SHIM.so
                         --server SCRIPTED_SERVER.EXE --cases landing_cases.txt
                         --first-address N --addresses COUNT -- PROGRAM.EXE

Every row (but those the table marks linux) runs the real program once under
wine, on a private X server with openbox, against a server on
127.0.0.(N + row):37 (the suite's loopback block), the scripted server under
wine, that sends the row's count (in pieces when the row says so), and
expects the instant the program asks the clock for to be that count plus the
row's delay correction, to the second.

How the requested instant is seen. Wine never moves the host's clock: its
NtSetSystemTime refuses any change of half a second or more and reports it on
its error channel, "err:sync:NtSetSystemTime not allowed: difference D ms",
D being the request minus wine's clock at that moment (in whole ms, cut to 32
bits). So:
  - the program's process (and only it; the wine session's server and services
    keep this machine's clock) runs with the clock shim preloaded, which adds a
    fixed offset O to every wall-clock read of the process, wine's own included:
    the program's clock starts at the row's machine time and runs on;
  - TZ is the row's zone; wine builds the zone record from the host's zone data
    for the year of its (faked) clock, and its trace line "tz data will be
    valid through year Y, bias B" shows which year and zone it took;
  - the server notes this machine's time T0 just before it sends the last byte
    of the count (its sent file), and this script notes T1 when the error
    line arrives;
  - if the program asked for the right instant R = count + correction, the
    moment of the call on this machine's clock is R - D - O, and it must lie
    between T0 and T1 (a few ms apart; the margins below are for wine's coarse
    clock and the whole-ms cut). An instant asked for a second or more off
    lands outside whenever that window is shorter than a second; the window
    of every row is printed. Since the server's time is never within half a
    second of the program's clock, wine refuses every row and the box reads
    ":o(".
Exit status 0 when every row holds, 1 otherwise. The wine session is this
test's own and is ended with it; tests sharing the prefix must not run at the
same time."""

import argparse
import calendar
import datetime
import os
import re
import struct
import subprocess
import sys
import threading
import time
import zoneinfo

from harness import (NO_CLOCK, RFC868_TO_UNIX, TITLE, Failure, Wine, XSession, box_texts,
                     find_wine_box, program_env, stop)

EXIT_TIMEOUT = 15.0
# After this long with the box still on the screen, Escape is pressed once more.
KEY_LOST_AFTER = 5.0
SERVER_SECONDS = 60  # the server's whole life, for two connections
# Wine reads CLOCK_REALTIME_COARSE when its resolution is 1 ms or better, and
# the difference is cut to whole ms: the call may seem up to this much earlier.
EARLY_MARGIN_MS = 20
LATE_MARGIN_MS = 2
REFUSED = re.compile(r"err:sync:NtSetSystemTime not allowed: difference (-?\d+) ms")
ZONE = re.compile(r"get_timezone_info tz data will be valid through year (\d+), bias (-?\d+)")


def unix_seconds(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def offset_seconds(text):
    """An offset column, "MM" or "MM:SS" minutes east, as seconds east."""
    found = re.fullmatch(r"(-?)(\d+)(?::([0-5]\d))?", text)
    if not found:
        raise ValueError(f"not an offset: {text}")
    seconds = int(found.group(2)) * 60 + int(found.group(3) or 0)
    return -seconds if found.group(1) else seconds


def read_cases(path, first_address, addresses):
    rows, problems = [], []
    for line in open(path):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        if len(rows) >= addresses:
            problems.append(f"no address left in the suite's block for {line.rstrip()}")
            continue
        try:
            name, zone, machine, machine_offset, server, server_offset, pause, correction = \
                fields[:8]
            if fields[8:] not in ([], ["linux"]):
                raise ValueError(f"the last column is not 'linux': {fields[8:]}")
            rows.append(dict(name=name, zone=zone, linux_only=fields[8:] == ["linux"],
                             machine=unix_seconds(machine),
                             machine_offset=offset_seconds(machine_offset),
                             server=unix_seconds(server),
                             server_offset=offset_seconds(server_offset), pause_ms=int(pause),
                             correction=int(correction),
                             address="127.0.0.%d" % (first_address + len(rows))))
        except ValueError:
            problems.append(line.rstrip())
    return rows, problems


def zone_offsets(zone, instant):
    """(UTC offset, standard offset) of `zone` at `instant`, seconds east."""
    local = datetime.datetime.fromtimestamp(instant, zoneinfo.ZoneInfo(zone))
    offset = int(local.utcoffset().total_seconds())
    return offset, offset - int(local.dst().total_seconds())


def count_scripts(count, pause_ms):
    """The scripted server's script for both connections: the 4 bytes of
    `count` (in three pieces `pause_ms` apart when above 0), then an orderly
    close."""
    data = struct.pack(">I", count).hex().upper()
    pieces = [data] if pause_ms <= 0 else [data[:2], data[2:6], data[6:]]
    return [f";wait:{pause_ms};".join("hex:" + piece for piece in pieces) + ";close"]


class StderrReader:
    """Reads a process's standard error line by line as it comes, noting this
    machine's time at each line."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for line in stream:
            self.lines.append((time.time(), line.rstrip("\n")))

    def text(self):
        return "\n".join(line for _, line in self.lines)


def run_row(wine, session, args, row):
    """Runs one row; returns its measurement line, raises Failure."""
    machine_offset, machine_standard = zone_offsets(row["zone"], row["machine"])
    server_offset, _ = zone_offsets(row["zone"], row["server"])
    if (machine_offset, server_offset) != (row["machine_offset"], row["server_offset"]):
        raise Failure(f"the row's offsets are not the zone's: {machine_offset} at the machine's"
                           f" clock, {server_offset} at the server's time")
    requested = row["server"] + row["correction"]
    server = wine.scripted_server(
        args.server, row["address"],
        count_scripts((row["server"] + RFC868_TO_UNIX) % 2**32, row["pause_ms"]), args.artifacts,
        name=row["name"] + "-server", max_seconds=SERVER_SECONDS, max_connections=2)
    program = None
    try:
        offset = row["machine"] - int(time.time())
        env = program_env(wine.env, shim=args.shim, TZ=row["zone"],
                          QUORVANE_SHIM_WALL_CLOCK_OFFSET=str(offset),
                          WINEDEBUG="-all,err+sync,trace+msgbox,trace+ntdll")
        program = subprocess.Popen(
            NO_CLOCK + ["wine"] + args.command + [row["address"]],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, errors="replace", start_new_session=True)
        err = StderrReader(program.stderr)
        try:
            box = find_wine_box(session, TITLE)
        except Failure as failure:
            raise Failure(f"{failure}; the program {'runs' if program.poll() is None else 'ended'}"
                               f", its stderr ends {err.text()[-800:]!r}") from None
        session.key(box, "Escape")
        try:
            program.wait(timeout=KEY_LOST_AFTER)
        except subprocess.TimeoutExpired:
            # A key sent while a loaded machine moves the focus can be lost:
            # the box is then still there, and one more press is fair. A box
            # gone with the program still running is the fault this catches.
            if box not in session.windows_named(TITLE):
                raise Failure(f"still running {KEY_LOST_AFTER} s after the box was closed")
            session.key(box, "Escape")
            try:
                program.wait(timeout=EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failure(f"still running {EXIT_TIMEOUT} s after Escape was pressed twice"
                              f" (the box {'is still' if box in session.windows_named(TITLE) else 'is not'}"
                              " on the screen)")
        err.thread.join(timeout=10)
        served_both = server.finished(timeout=10)
    finally:
        stop(program)
        server.stop()
    if program.returncode != 0:
        raise Failure(f"exit code {program.returncode}; stderr ends {err.text()[-500:]!r}")
    last_send = server.last_send()
    if not served_both or last_send is None or last_send[0] != 2:
        raise Failure(f"the server saw {server.connections()} connection(s), its last send "
                      f"{last_send}: {server.log_tail()!r}")
    texts = box_texts(err.text())
    if texts != [":o("]:
        raise Failure(f"expected one box reading ':o(' (wine refuses), the trace shows {texts}")

    zones = {(int(y), int(b)) for y, b in ZONE.findall(err.text())}
    machine_year = datetime.datetime.fromtimestamp(row["machine"],
                                                   zoneinfo.ZoneInfo(row["zone"])).year
    # Its bias is whole minutes west, the seconds of an offset dropped.
    bias = -int(machine_standard / 60)
    if zones != {(machine_year, bias)}:
        raise Failure(f"wine took the zone as {sorted(zones)} (year, bias), expected "
                      f"{(machine_year, bias)}: TZ or the faked clock did not reach it")

    refusals = [(seen, int(m.group(1))) for seen, line in err.lines for m in [REFUSED.search(line)]
                if m]
    if len(refusals) != 1:
        raise Failure(f"expected one refused clock change, wine reported {len(refusals)}")
    seen_at, difference = refusals[0]
    sent_ms = last_send[1] * 1000
    # Undo the cut to 32 bits: the true difference is the one nearest to what
    # the request would be at the moment of sending.
    roughly = requested * 1000 - (sent_ms + offset * 1000)
    difference += round((roughly - difference) / 2**32) * 2**32
    call_ms = requested * 1000 - difference - offset * 1000
    after_send, window = call_ms - sent_ms, seen_at * 1000 - sent_ms
    line = (f"a request for {requested} (count + {row['correction']} s) and "
            f"wine's difference of {difference} ms put the call {after_send:.0f} ms after the "
            f"last byte was sent; the error line came {window:.0f} ms after it")
    if not sent_ms - EARLY_MARGIN_MS <= call_ms <= seen_at * 1000 + LATE_MARGIN_MS:
        # The request minus the right instant is the call's true moment minus
        # the one found; the true moment lies between the send and the line.
        off_ms = -after_send if after_send < 0 else window - after_send
        raise Failure(line + f": the call must lie between, so the request was about "
                           f"{off_ms / 1000:+.1f} s off")
    return line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--first-address", type=int, required=True)
    parser.add_argument("--addresses", type=int, required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    rows, problems = read_cases(args.cases, args.first_address, args.addresses)
    if problems or not rows:
        print(f"FAIL: the table has lines that are not rows: {problems}" if problems
              else "FAIL: the table has no rows", file=sys.stderr)
        return 1
    failures = []
    started = time.monotonic()
    try:
        prefix = os.path.abspath(args.prefix)
        with XSession(args.artifacts) as session, Wine(session, prefix) as wine:
            for row in rows:
                if row["linux_only"]:
                    print(f"skip {row['name']}: Linux only (the table says why)", flush=True)
                    continue
                try:
                    print(f"ok   {row['name']}: {run_row(wine, session, args, row)}", flush=True)
                except (Failure, subprocess.TimeoutExpired, OSError) as failure:
                    failures.append(row["name"])
                    print(f"FAIL {row['name']}: {failure}", flush=True)
    except (Failure, subprocess.TimeoutExpired, OSError) as failure:
        print(f"FAIL after {time.monotonic() - started:.1f} s: {failure}", file=sys.stderr)
        return 1
    served = [row for row in rows if not row["linux_only"]]
    print(f"{len(served) - len(failures)} of {len(served)} rows hold"
          + (f"; failed: {', '.join(failures)}" if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
