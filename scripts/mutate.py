#!/usr/bin/env python3
"""Mutation testing of the C++ sources with the fast test suites.

Each mutant is one small change to one line of a .cc file, or of a header
named on its own in --dirs (a relational or arithmetic operator swapped, a
constant moved by one, a condition negated, && and || swapped, a returned
truth value flipped, a statement deleted). The
script copies the working tree into scratch directories (one per job),
builds the release preset there once, and for each mutant writes the changed
file, rebuilds with ninja, runs ctest and puts the file back. A mutant is
"killed" when a test fails, "survived" when every test passes, "no-build"
when it does not compile, and "timeout" when the build or the tests outlive
their limit (counted as killed: a test noticed). The working tree itself is
never touched.

The program under test may call the clock, so this refuses to run with
CAP_SYS_TIME in the bounding set:

    setpriv --bounding-set -sys_time scripts/mutate.py --max 300 --jobs 3

By default the tests are every ctest entry but the slow or shared ones (the
labels e2e, gui, soak, privileged, packaging, valgrind, fuzz and inetd, the
suites on 127.0.0.1:37); the suites that serve on fixed loopback addresses at
port 37 (label loopback_block: the run-sequence tests), run after the others
under `flock /tmp/quorvane-port37.lock`, since the scratch copies share one
network namespace.
--ctest-args replaces the unlocked selection; --lock wraps it in the lock too.
"""

import argparse
import json
import os
import queue
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

CAP_SYS_TIME = 25
DEFAULT_DIRS = ["src/clock", "src/timeclient", "src/net", "src/netbase", "src/app",
                "src/rtl/calendar.h", "src/netbase/socket_errors.def"]
SLOW_OR_SHARED = "e2e|gui|soak|privileged|packaging|valgrind|fuzz|inetd"
DEFAULT_CTEST = ["-LE", SLOW_OR_SHARED + "|loopback_block"]
# Scripted servers on the suites' loopback blocks (cmake/testing.cmake), port 37.
PORT37_CTEST = ["-L", "loopback_block", "-LE", SLOW_OR_SHARED]
PORT37_LOCK = "/tmp/quorvane-port37.lock"
LOCK_BUSY = 75  # flock's exit code when the lock stayed taken: counted as a timeout


def holds_sys_time():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("CapBnd:"):
                return bool(int(line.split()[1], 16) >> CAP_SYS_TIME & 1)
    return True  # unknown: assume the worst


# --- mutation operators -----------------------------------------------------

# Binary operators stand between blanks in this code base (.clang-format), so
# " < " is a comparison and never a template's bracket.
SWAPS = [
    ("relational", " == ", " != "), ("relational", " != ", " == "),
    ("relational", " < ", " <= "), ("relational", " <= ", " < "),
    ("relational", " > ", " >= "), ("relational", " >= ", " > "),
    ("relational", " < ", " > "), ("relational", " > ", " < "),
    ("arithmetic", " + ", " - "), ("arithmetic", " - ", " + "),
    ("arithmetic", " * ", " / "), ("arithmetic", " / ", " * "),
    ("arithmetic", " % ", " * "), ("arithmetic", " << ", " >> "),
    ("arithmetic", " >> ", " << "), ("arithmetic", " += ", " -= "),
    ("arithmetic", " -= ", " += "), ("arithmetic", "++", "--"), ("arithmetic", "--", "++"),
    ("arithmetic", " & ", " | "), ("arithmetic", " | ", " & "),
    ("logical", " && ", " || "), ("logical", " || ", " && "),
    ("boolean", "true", "false"), ("boolean", "false", "true"),
]
NEGATIONS = [("negation", re.compile(r"(?<=\()!(?=[\w(])"), ""),
             ("negation", re.compile(r"\bif \((?!!)"), "if (!"),
             ("negation", re.compile(r"\bwhile \((?!!)"), "while (!")]
INTEGER = re.compile(r"(?<![\w.'])(\d[\d']*)(u|U|l|L|ul|UL|ull|ULL|ll|LL)?(?![\w.'])")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)\'')


def code_part(line):
    """The line with string and character literals blanked and any // comment cut."""
    masked = STRING.sub(lambda m: '"' + "_" * (len(m.group(0)) - 2) + '"', line)
    cut = masked.find("//")
    return masked if cut < 0 else masked[:cut]


def mutants_of_line(line):
    code = code_part(line)
    stripped = code.strip()
    if not stripped or stripped.startswith(("#", "*", "/*", "namespace", "using ", "static_assert")):
        return
    for operator, old, new in SWAPS:
        if old in ("true", "false"):
            pattern = re.compile(r"\b%s\b" % old)
        elif old in ("++", "--"):
            pattern = re.compile(re.escape(old))
        else:
            pattern = re.compile(re.escape(old))
        for match in pattern.finditer(code):
            yield operator, line[:match.start()] + new + line[match.end():]
    for operator, pattern, new in NEGATIONS:
        for match in pattern.finditer(code):
            yield operator, line[:match.start()] + new + line[match.end():]
    for match in INTEGER.finditer(code):
        digits = match.group(1).replace("'", "")
        value = int(digits)
        suffix = match.group(2) or ""
        for moved in (value + 1, value - 1):
            if moved >= 0:
                yield "constant", line[:match.start()] + str(moved) + suffix + line[match.end():]
    for old, new in (("return true;", "return false;"), ("return false;", "return true;")):
        if old in code:
            yield "return", line.replace(old, new, 1)


def statement_starts(lines):
    """Line numbers of whole one-line statements: they end with ';' and the
    line before ends a statement or a block, so deleting one keeps the syntax."""
    result = []
    previous = "{"
    for number, line in enumerate(lines):
        code = code_part(line).strip()
        if not code:
            continue
        if (code.endswith(";") and previous.endswith((";", "{", "}", ":"))
                and not code.startswith(("return", "case ", "using ", "namespace", "}"))
                and "(" in code):
            result.append(number)
        previous = code
    return result


def source_files(root, places):
    """The .cc files under each folder of `places`, and each place that is a
    file itself (a header with inline or constexpr code), in order."""
    for place in places:
        if os.path.isfile(os.path.join(root, place)):
            yield os.path.normpath(place)
            continue
        for base, _, files in sorted(os.walk(os.path.join(root, place))):
            for name in sorted(files):
                if name.endswith(".cc"):
                    yield os.path.relpath(os.path.join(base, name), root)


def all_mutants(root, dirs):
    mutants = []
    for path in source_files(root, dirs):
        with open(os.path.join(root, path)) as source:
            lines = source.read().split("\n")
        in_block_comment = False
        for number, line in enumerate(lines):
            if "/*" in line and "*/" not in line:
                in_block_comment = True
            if in_block_comment:
                if "*/" in line:
                    in_block_comment = False
                continue
            seen = set()
            for operator, changed in mutants_of_line(line):
                if changed != line and changed not in seen:
                    seen.add(changed)
                    mutants.append({"file": path, "line": number + 1, "operator": operator,
                                    "original": line, "mutated": changed})
        for number in statement_starts(lines):
            mutants.append({"file": path, "line": number + 1, "operator": "delete",
                            "original": lines[number], "mutated": ""})
    return mutants


def sample(mutants, count, seed):
    """Up to `count` mutants, spread over the files in turn, in a seeded order."""
    generator = random.Random(seed)
    by_file = {}
    for mutant in mutants:
        by_file.setdefault(mutant["file"], []).append(mutant)
    for group in by_file.values():
        generator.shuffle(group)
    files = sorted(by_file)
    generator.shuffle(files)
    chosen = []
    while len(chosen) < count and any(by_file[f] for f in files):
        for name in files:
            if by_file[name] and len(chosen) < count:
                chosen.append(by_file[name].pop())
    return chosen


def shown(mutant):
    return mutant["mutated"].strip() or "(deleted) " + mutant["original"].strip()


# --- running ----------------------------------------------------------------

def run(command, cwd, timeout):
    """(exit code or None on timeout, combined output)."""
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=timeout, start_new_session=True)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout or ""
        return None, output if isinstance(output, str) else output.decode(errors="replace")


def copy_tree(root, target):
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=root,
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for path in filter(None, listed):
        source = os.path.join(root, path)
        if not os.path.isfile(source):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, path)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, path))


class Worker:
    def __init__(self, root, scratch, args):
        self.root, self.scratch, self.args = scratch, scratch, args
        copy_tree(root, scratch)
        self.build = os.path.join(scratch, "build", "release")

    def ninja(self):
        # CMake's own setting for a fair share of the machine, as the builds
        # of the presets take it; ninja alone would take every core per job.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL")
        return ["ninja", "-C", self.build] + (["-j", jobs] if jobs else [])

    def prepare(self):
        code, output = run(["cmake", "--preset", "release"], self.root, 600)
        if code != 0:
            raise RuntimeError("configuring the scratch copy failed:\n" + output)
        code, output = run(self.ninja(), self.root, 1800)
        if code != 0:
            raise RuntimeError("building the scratch copy failed:\n" + output[-4000:])
        code, output = self.tests()
        if code != 0:
            raise RuntimeError("the tests fail without any mutant (exit %s):\n%s"
                               % (code, output[-4000:]))

    def tests(self):
        base = ["ctest", "--test-dir", self.build, "-j", str(self.args.ctest_jobs),
                "--stop-on-failure", "--timeout", str(self.args.test_timeout)]
        command = base + (self.args.ctest_args if self.args.ctest_args else DEFAULT_CTEST)
        if self.args.lock:
            command = ["flock", PORT37_LOCK] + command
        code, output = run(command, self.root, self.args.timeout)
        if code != 0 or self.args.ctest_args:
            return code, output
        code, output = run(["flock", "-w", str(self.args.timeout), "-E", str(LOCK_BUSY),
                            PORT37_LOCK] + base + PORT37_CTEST, self.root, 2 * self.args.timeout)
        return (None if code == LOCK_BUSY else code), output

    def try_mutant(self, mutant):
        path = os.path.join(self.root, mutant["file"])
        with open(path) as source:
            original = source.read()
        lines = original.split("\n")
        if lines[mutant["line"] - 1] != mutant["original"]:
            mutant["outcome"] = "stale"  # the source changed since the mutant was made
            return mutant
        lines[mutant["line"] - 1] = mutant["mutated"]
        started = time.monotonic()
        try:
            with open(path, "w") as target:
                target.write("\n".join(lines))
            code, _ = run(self.ninja(), self.root, self.args.timeout)
            if code is None:
                outcome = "timeout"
            elif code != 0:
                outcome = "no-build"
            else:
                code, output = self.tests()
                if code is None:
                    outcome = "timeout"
                elif code == 0:
                    outcome = "survived"
                else:
                    outcome = "killed"
                    failed = re.findall(r"^\s*\d+ - (\S+)", output, re.M)
                    mutant["killed_by"] = failed[:3]
        finally:
            with open(path, "w") as target:
                target.write(original)
        mutant["outcome"] = outcome
        mutant["seconds"] = round(time.monotonic() - started, 1)
        return mutant


def write_report(path, mutants, results, seconds, args):
    counts = {}
    for result in results:
        counts[result["outcome"]] = counts.get(result["outcome"], 0) + 1
    with open(path, "w") as report:
        report.write("# Mutation run\n\n")
        report.write("%d mutants generated over %s; %d tried (seed %d) in %.0f s.\n\n"
                     % (len(mutants), " ".join(args.dirs), len(results), args.seed, seconds))
        for name in ("killed", "timeout", "survived", "no-build", "stale"):
            report.write("- %s: %d\n" % (name, counts.get(name, 0)))
        built = sum(counts.get(n, 0) for n in ("killed", "timeout", "survived"))
        if built:
            report.write("\nScore (killed and timed out of those that built): %.1f%%\n"
                         % (100.0 * (built - counts.get("survived", 0)) / built))
        report.write("\n## Survivors\n\n")
        for result in sorted(results, key=lambda r: (r["file"], r["line"])):
            if result["outcome"] == "survived":
                report.write("- %s:%d (%s)\n    - `%s`\n    + `%s`\n"
                             % (result["file"], result["line"], result["operator"],
                                result["original"].strip(), result["mutated"].strip()))
    with open(os.path.splitext(path)[0] + ".json", "w") as raw:
        json.dump(results, raw, indent=1)
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dirs", nargs="+", default=DEFAULT_DIRS,
                        help="folders (their .cc files) and single files to mutate")
    parser.add_argument("--max", type=int, default=200, help="mutants to try (sampled)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2, help="scratch copies building in turn")
    parser.add_argument("--ctest-jobs", type=int, default=4)
    parser.add_argument("--timeout", type=int, default=180, help="s, per build and per test run")
    parser.add_argument("--test-timeout", type=int, default=60, help="s, per ctest entry")
    parser.add_argument("--ctest-args", nargs=argparse.REMAINDER,
                        help="ctest selection instead of the fast default (must come last)")
    parser.add_argument("--lock", action="store_true", help="take the port 37 lock per ctest run")
    parser.add_argument("--report", default=None, help="default: build/mutation/report.md")
    parser.add_argument("--list", action="store_true", help="only print the sampled mutants")
    parser.add_argument("--survivors-of", metavar="REPORT_JSON",
                        help="try again only the survivors of an earlier run (its report's .json)")
    parser.add_argument("--resume", metavar="REPORT_JSON",
                        help="with the same --max and --seed: skip the mutants an earlier run "
                             "killed or could not build, try the rest")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    mutants = all_mutants(root, args.dirs)
    chosen = sample(mutants, args.max, args.seed)
    if args.resume:
        with open(args.resume) as earlier:
            # A kill by the port-37 tests alone is tried again: runs before
            # those tests took the lock could have collided on the addresses.
            done = {(m["file"], m["line"], m["mutated"]) for m in json.load(earlier)
                    if m["outcome"] in ("no-build", "timeout") or m["outcome"] == "killed"
                    and not all(re.search("RunSequence|PrivilegeKept", name)
                                for name in m.get("killed_by", []))}
        chosen = [m for m in chosen if (m["file"], m["line"], m["mutated"]) not in done]
    if args.survivors_of:
        with open(args.survivors_of) as earlier:
            chosen = [{k: m[k] for k in ("file", "line", "operator", "original", "mutated")}
                      for m in json.load(earlier) if m["outcome"] == "survived"]
    if args.list:
        for m in chosen:
            print("%s:%d %s: %s" % (m["file"], m["line"], m["operator"], shown(m)))
        return 0
    if holds_sys_time():
        sys.exit("mutate.py: CAP_SYS_TIME is in the bounding set; run it under "
                 "`setpriv --bounding-set -sys_time` (a mutant could set the clock)")
    report = args.report or os.path.join(root, "build", "mutation", "report.md")
    os.makedirs(os.path.dirname(report), exist_ok=True)

    scratch_base = tempfile.mkdtemp(prefix="quorvane-mutate-")
    print("mutate.py: %d mutants, trying %d with %d job(s) in %s"
          % (len(mutants), len(chosen), args.jobs, scratch_base), flush=True)
    started = time.monotonic()
    results, lock = [], threading.Lock()
    try:
        workers = [Worker(root, os.path.join(scratch_base, "w%d" % i), args)
                   for i in range(args.jobs)]
        for worker in workers:
            worker.prepare()
        work = queue.Queue()
        for mutant in chosen:
            work.put(mutant)

        def drain(worker):
            while True:
                try:
                    mutant = work.get_nowait()
                except queue.Empty:
                    return
                result = worker.try_mutant(dict(mutant))
                with lock:
                    results.append(result)
                    print("[%d/%d] %-8s %s:%d %s: %s" % (
                        len(results), len(chosen), result["outcome"], result["file"],
                        result["line"], result["operator"], shown(result)), flush=True)
                    write_report(report, mutants, results, time.monotonic() - started, args)

        threads = [threading.Thread(target=drain, args=(w,)) for w in workers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        shutil.rmtree(scratch_base, ignore_errors=True)
    counts = write_report(report, mutants, results, time.monotonic() - started, args)
    print("mutate.py: %s; report in %s" % (counts, report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
