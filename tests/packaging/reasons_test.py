"""The reason tables are held to the code: every reason a ":o(" run can give
is a row of the full troubleshooting table (docs/user-guide.md, or the
README while that held it), of the man page's DIAGNOSTICS and of the
Windows manual's event-log list; and every row of those is a reason the code
can give.

    reasons_test.py --source DIR

The reasons the code can give, read from the code itself:
  - the run's own texts: the message of every exception the network pack
    and the time client raise (src/net, src/timeclient), a message built at
    run time as a pattern of its literal pieces, and the reasons the run
    sequence names (src/app/run_sequence.h), one that heads the system's
    words as "X: " and those words ("Cannot set the clock: ..."); the
    Windows manual lists those only Windows gives too;
  - "Socket Error # N TEXT" for a row of src/netbase/socket_errors.def;
    the codes the program gives of its own accord must be in every table
    (named in a row or in its text): the connect's ranking of failures and
    its time-out (src/net/staggered_connect.cc), and what the resolver's
    answers become (the Linux socket backend).
A raised text that no run can give is listed below with the reason."""

import os
import re
import sys

from harness import Failure, main_over_source

# The run's own reasons that only Windows gives: with the reason.
WINDOWS_ONLY = {
    "kElevationDeclined": "elevation is asked on Windows alone (platform/elevation.h)",
    "kElevationFailed": "elevation is asked on Windows alone (platform/elevation.h)",
}

# Raised by the pack, but never in a run of the program: with the reason.
UNREACHABLE = {
    "Already connected.": "each exchange closes its connection before the next opens",
    "Not Connected": "no read comes without an open connection",
}


def read(source, *path):
    with open(os.path.join(source, *path), encoding="utf-8") as f:
        return f.read()


def literal_pieces(expression):
    """The string literals of a C++ expression, in order, and whether
    anything else stands between or around them."""
    pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', expression)
    rest = re.sub(r'"(?:[^"\\]|\\.)*"', "", expression)
    return [bytes(p, "utf-8").decode("unicode_escape") for p in pieces], bool(
        re.sub(r"[\s+()]", "", rest))


def own_reasons(source):
    """(exact texts, patterns) of the run's own reasons."""
    exact, patterns = set(), []
    for folder in ("net", "timeclient"):
        for name in sorted(os.listdir(os.path.join(source, "src", folder))):
            if not name.endswith(".cc"):
                continue
            code = read(source, "src", folder, name)
            for found in re.finditer(r"throw E\w+\((.*?)\);", code, re.DOTALL):
                pieces, built = literal_pieces(found.group(1))
                if not pieces:
                    continue
                if built:
                    patterns.append((re.compile(".+".join(map(re.escape, pieces)) + r"\Z"), False))
                else:
                    exact.add("".join(pieces))
    sequence = read(source, "src", "app", "run_sequence.h")
    block = re.search(r'^// The reasons beside a ":o\(" box(.*?)^inline constexpr int32_t', sequence,
                      re.MULTILINE | re.DOTALL)
    if not block:
        raise Failure("src/app/run_sequence.h: no block of the run's own reasons")
    named = dict(re.findall(r'inline constexpr const char\* (k\w+) =\s*"([^"]+)"', block.group(1)))
    if "kNoUsableAnswer" not in named or "kClockRefused" not in named:
        raise Failure(f"src/app/run_sequence.h: the run's reasons are only {sorted(named)}")
    run = read(source, "src", "app", "run_sequence.cc")
    windows = set()
    for name, text in named.items():
        # Followed by the system's words, or by the code it has no words for.
        if re.search(rf'std::string\({name}\) \+ ": "', run):
            patterns.append((re.compile(re.escape(text) + r"(: .+| \(error \d+\))\Z"),
                             name in WINDOWS_ONLY))
        else:
            (windows if name in WINDOWS_ONLY else exact).add(text)
    for name in WINDOWS_ONLY:
        if name not in named:
            raise Failure(f"WINDOWS_ONLY lists {name}, which run_sequence.h no longer names")
    for text in UNREACHABLE:
        if text not in exact:
            raise Failure(f"UNREACHABLE lists {text!r}, which the code no longer raises")
    return exact - set(UNREACHABLE), windows, patterns


def socket_errors(source):
    table = read(source, "src", "netbase", "socket_errors.def")
    return {int(code): text for code, text in
            re.findall(r'^QUORVANE_SOCKET_ERROR\((\d+), "([^"]+)"', table, re.MULTILINE)}


def codes_of_our_own(source):
    """The Winsock codes the program gives of its own accord."""
    names = dict(re.findall(r"inline constexpr int32_t (kWsa\w+) = (\d+);",
                            read(source, "src", "platform", "socket_stack.h")))
    connect = read(source, "src", "net", "staggered_connect.cc")
    used = set(re.findall(r"case (kWsa\w+):", connect)) | set(re.findall(r"(kWsaEtimedout)", connect))
    backend = read(source, "src", "platform", "linux", "socket_stack_linux.cc")
    used |= set(re.findall(r"case EAI_(?:NONAME|AGAIN|NODATA):\s*return (kWsa\w+);", backend))
    if len(used) < 5:
        raise Failure(f"only {sorted(used)} found as the program's own codes")
    return {int(names[name]) for name in used}


def full_table(source):
    """(file, rows, text) of the full troubleshooting table."""
    for path in (("docs", "user-guide.md"), ("README.md",)):
        if not os.path.exists(os.path.join(source, *path)):
            continue
        text = read(source, *path)
        found = re.search(r"^What follows the server's name:\n\n((?:\|.*\n)+)", text, re.MULTILINE)
        if found:
            rows = re.findall(r"^\| `([^`]+)` +\|(.*)\|$", found.group(1), re.MULTILINE)
            return os.path.join(*path), rows
    raise Failure("neither docs/user-guide.md nor README.md holds the reason table")


def readme_rows(source):
    """The commonest rows the README keeps, once the user's guide holds the
    full table: each must still be a reason the code gives."""
    text = read(source, "README.md")
    found = re.search(r"^\| reason \| what it means \|\n\|[-|]+\|\n((?:\|.*\n)+)", text, re.MULTILINE)
    if not found:
        return []
    return re.findall(r"^\| `([^`]+)` +\|(.*)\|$", found.group(1), re.MULTILINE)


def man_rows(source):
    page = read(source, "data", "quorvane.1.in")
    found = re.search(r"^\.SH DIAGNOSTICS$(.*?)^\.SH ", page, re.MULTILINE | re.DOTALL)
    if not found:
        raise Failure("quorvane.1: no DIAGNOSTICS")
    rows = []
    for tag, body in re.findall(r"^\.TP\n\.B (.+)\n((?:(?!\.TP).*\n)*)", found.group(1),
                                re.MULTILINE):
        clean = lambda s: re.sub(r"\\f[IBRP]", "", s).replace("\\-", "-").replace("\\e", "\\")
        rows.append((clean(tag), clean(body)))
    return rows


def windows_rows(source):
    manual = read(source, "data", "windows", "MANUAL.txt.in")
    found = re.search(r"^\d+\. The event log$.*?^  quorvane: [^\n]*\n\n((?:  [^\n]*\n)+)",
                      manual, re.MULTILINE | re.DOTALL)
    if not found:
        raise Failure("MANUAL.txt: no reason list after the event log's example line")
    rows = []
    for line in found.group(1).splitlines():
        if re.match(r"^  \S", line):
            parts = re.split(r" {2,}", line[2:], maxsplit=1)
            rows.append([parts[0].strip(), parts[1] if len(parts) > 1 else ""])
        elif rows:
            rows[-1][1] += " " + line.strip()
    return [tuple(row) for row in rows]


def is_code_row(reason):
    return re.match(r"Socket Error # (\d+) (.+)\Z", reason)


def check(manual, rows, exact, patterns, errors, own_codes, windows_manual, windows_exact,
          complete=True):
    """What is wrong with `manual`'s rows: one the code cannot give, and where
    the table is to be `complete`, a reason or a code of the code's it lacks."""
    wrong = []
    gives = exact | windows_exact if windows_manual else exact
    matches = [p for p, only_windows in patterns if windows_manual or not only_windows]
    for reason, text in rows:
        socket = is_code_row(reason)
        if socket:
            code, told = int(socket.group(1)), socket.group(2)
            if code not in errors:
                wrong.append(f"{manual}: {reason!r}: no such code in socket_errors.def")
            elif told not in (errors[code], "..."):
                wrong.append(f"{manual}: {reason!r}: socket_errors.def says {errors[code]!r}")
            continue
        abbreviated = reason.endswith(" (...)") and any(
            r.startswith(reason[:-len("...)")]) for r in gives)
        if reason in gives or abbreviated or any(p.match(reason) for p in matches):
            continue
        wrong.append(f"{manual}: {reason!r} is no reason the code gives")
    if not complete:
        return wrong
    reasons = [reason for reason, _ in rows]
    for text in sorted(gives):
        if text not in reasons and not any(
                r.endswith(" (...)") and text.startswith(r[:-len("...)")]) for r in reasons):
            wrong.append(f"{manual} does not list the reason {text!r}")
    for pattern in matches:
        if not any(pattern.match(r) for r in reasons):
            wrong.append(f"{manual} lists no reason like /{pattern.pattern}/")
    told = " ".join(reason + " " + text for reason, text in rows)
    for code in sorted(own_codes):
        if not re.search(rf"(?<!\d){code}(?!\d)", told):
            wrong.append(f"{manual} does not name the code {code}, which the program gives")
    return wrong


def held_to_the_code(source):
    exact, windows, patterns = own_reasons(source)
    errors = socket_errors(source)
    own_codes = codes_of_our_own(source)
    print(f"the code's own reasons: {sorted(exact)}, on Windows also {sorted(windows)}, and /"
          + "/, /".join(p.pattern for p, _ in patterns) + f"/; its own codes {sorted(own_codes)}")
    name, full = full_table(source)
    wrong = []
    for manual, rows, windows_manual in ((name, full, False),
                                         ("quorvane.1", man_rows(source), False),
                                         ("MANUAL.txt", windows_rows(source), True)):
        if len(rows) < 5:
            raise Failure(f"{manual}: only {len(rows)} reason rows found")
        wrong += check(manual, rows, exact, patterns, errors, own_codes, windows_manual, windows)
    if name != "README.md":
        # Only some rows: each one the code gives, none required.
        wrong += check("README.md", readme_rows(source), exact, patterns, errors, own_codes,
                       False, windows, complete=False)
    if wrong:
        raise Failure("; ".join(wrong))
    print("reasons: passed")




if __name__ == "__main__":
    sys.exit(main_over_source("reasons", held_to_the_code))
