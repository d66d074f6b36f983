"""The three manuals speak with one voice: every option and every exit status
that the built program's own --help lists is listed in the user's guide's
Use section, in the man page's OPTIONS and EXIT STATUS, and in the Windows
manual's "Using it"; and none of them lists one that --help does not. The
options --help lists are those of the program's table, src/app/options.def.

    manuals_test.py --program QUORVANE --source DIR [--shim CLOCK_SHIM]

The lists are read where a reader looks them up, as the items of those
lists (a table row, a .TP tag, an indented row), not as a word anywhere in
the text, so a manual that only mentions an option in passing fails."""

import argparse
import os
import re
import subprocess
import sys

from harness import NO_CLOCK, Failure, program_env

TIMEOUT = 30.0


def help_text(program, shim):
    """The program's --help, run as every test runs it: without CAP_SYS_TIME
    and with the clock shim, should it ever reach the clock."""
    done = subprocess.run([*NO_CLOCK, program, "--help"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT,
                          env=program_env(os.environ, shim=shim, DISPLAY=None,
                                          WAYLAND_DISPLAY=None))
    if done.returncode != 0 or done.stderr:
        raise Failure(f"quorvane --help exited {done.returncode}, stderr {done.stderr!r}")
    return done.stdout


def listed_by_help(text):
    """(options, exit statuses) of --help: each option heads an indented row
    of its option list; each exit status opens a clause "N when ..." of the
    paragraph that begins "Exit status"."""
    options = set(re.findall(r"^ +(--[a-z][a-z-]*|--)(?= )", text, re.MULTILINE))
    found = re.search(r"^Exit status\b(.*?)(?:\n\n|\Z)", text, re.MULTILINE | re.DOTALL)
    statuses = set(re.findall(r"(?<![\w-])(\d+) when\b", found.group(1))) if found else set()
    # A --help that lists nothing would make every manual agree with it.
    if not {"--help", "--version"} <= options:
        raise Failure(f"--help lists the options {sorted(options)}, not --help and --version")
    if "0" not in statuses:
        raise Failure(f"--help lists the exit statuses {sorted(statuses)}, not 0")
    return options, statuses


def table_options(source):
    """The spellings of the rows of the program's option table."""
    with open(os.path.join(source, "src", "app", "options.def"), encoding="utf-8") as f:
        rows = re.findall(r'^QUORVANE_OPTION\("([^"]+)"', f.read(), re.MULTILINE)
    if not rows:
        raise Failure("src/app/options.def: no QUORVANE_OPTION row")
    return set(rows)


def section(text, heading, next_heading, what):
    """The part of `text` after the line that matches `heading`, up to the
    next line that matches `next_heading`."""
    found = re.search(heading, text, re.MULTILINE)
    if not found:
        raise Failure(f"{what}: no section /{heading}/")
    end = re.compile(next_heading, re.MULTILINE).search(text, found.end())
    return text[found.end():end.start() if end else len(text)]


def guide_lists(source):
    with open(os.path.join(source, "docs", "user-guide.md"), encoding="utf-8") as f:
        use = section(f.read(), r"^## Use$", r"^## ", "user-guide.md")
    return (set(re.findall(r"^\| `(--[a-z-]*)` +\|", use, re.MULTILINE)),
            set(re.findall(r"^\| (\d+) +\|", use, re.MULTILINE)))


def man_lists(source):
    with open(os.path.join(source, "data", "quorvane.1.in"), encoding="utf-8") as f:
        page = f.read()
    options = section(page, r"^\.SH OPTIONS$", r"^\.SH ", "quorvane.1")
    status = section(page, r'^\.SH "?EXIT STATUS"?$', r"^\.SH ", "quorvane.1")
    tags = re.findall(r"^\.TP\n\.BR? (\S+)", options, re.MULTILINE)
    return ({tag.replace("\\-", "-") for tag in tags if tag.startswith("\\-")},
            set(re.findall(r"^\.TP\n\.B (\d+)$", status, re.MULTILINE)))


def windows_manual_lists(source):
    with open(os.path.join(source, "data", "windows", "MANUAL.txt.in"), encoding="ascii") as f:
        using = section(f.read(), r"^\d+\. Using it$", r"^\d+\. ", "MANUAL.txt")
    return (set(re.findall(r"^  (--[a-z-]*)(?= )", using, re.MULTILINE)),
            set(re.findall(r"^  (\d+) {2,}\S", using, re.MULTILINE)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--shim")
    args = parser.parse_args()
    try:
        options, statuses = listed_by_help(help_text(args.program, args.shim))
        print(f"--help: options {sorted(options)}, exit statuses {sorted(statuses, key=int)}")
        table = table_options(args.source)
        wrong = [f"--help does not list the option {item} of options.def"
                 for item in sorted(table - options)]
        wrong += [f"--help lists the option {item}, which options.def does not"
                  for item in sorted(options - table)]
        for manual, lists in (("user-guide.md", guide_lists), ("quorvane.1", man_lists),
                              ("MANUAL.txt", windows_manual_lists)):
            listed_options, listed_statuses = lists(args.source)
            for kind, listed, wanted in (("option", listed_options, options),
                                         ("exit status", listed_statuses, statuses)):
                wrong += [f"{manual} does not list the {kind} {item}"
                          for item in sorted(wanted - listed)]
                wrong += [f"{manual} lists the {kind} {item}, which --help does not"
                          for item in sorted(listed - wanted)]
        if wrong:
            raise Failure("; ".join(wrong))
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("manuals: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
