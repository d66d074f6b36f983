#!/usr/bin/env python3
"""The table of bench/side_by_side.sh, from the files its runs left in WORK:

  side_by_side_report.py WORK BLOCKS RUNS CLOCK_CALLS

Exits 1 when a target is not met, so that the benchmark's status says it too.
"""
import json
import os
import re
import statistics
import sys

GUI_LIBRARY = re.compile(
    r"lib(gtk|gdk|glib|gobject|gio|gmodule|cairo|pango|harfbuzz|atk|X11|xcb|wayland|epoxy|"
    r"fontconfig|freetype|pixman|png)[-.0-9]")


def median(values):
    return statistics.median(values)


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def gui_libraries(names):
    return sorted({os.path.basename(n) for n in names if GUI_LIBRARY.search(os.path.basename(n))})


def mapped_libraries(path):
    if not os.path.exists(path):
        return None
    names = set()
    for line in open(path):
        fields = line.split()
        if len(fields) >= 6 and ".so" in fields[5]:
            names.add(fields[5])
    return sorted(names)


def read_pairs(path):
    """Lines of two CLOCK_MONOTONIC times, as milliseconds between them."""
    return [(float(b) - float(a)) * 1000 for a, b in (line.split() for line in open(path))]


def syscalls(path):
    """The total of `strace -c`'s table: system calls of one run."""
    for line in open(path):
        fields = line.split()
        if fields and fields[-1] == "total":
            return int(fields[3])
    return None


def instructions(path):
    """Callgrind's total of executed instructions (Ir) for one run."""
    for line in open(path):
        if line.startswith("totals:") or line.startswith("summary:"):
            return int(line.split()[1])
    return None


def main():
    work, blocks, runs, clock_calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    names = {"ours": "quorvane", "minimal": "minimal client", "busybox": "busybox rdate -p",
             "rdate": "rdate -p"}
    peers = [k for k in names if k != "ours"]

    def key_of(command):
        if "minimal_client" in command:
            return "minimal"
        if "busybox" in command:
            return "busybox"
        return "rdate" if "rdate" in command else "ours"

    wall = {k: [] for k in names}          # every run, seconds
    block_medians = {k: [] for k in names}
    paired = {k: [] for k in peers}        # ours / peer, run i with run i of one block
    for block in range(blocks):
        results = json.load(open(os.path.join(work, "wall_%d.json" % block)))["results"]
        times = {key_of(r["command"]): r["times"] for r in results}
        for k, t in times.items():
            wall[k] += t
            block_medians[k].append(median(t))
        for peer in paired:
            paired[peer] += [a / b for a, b in zip(times["ours"], times[peer])]

    rss = {k: [int(x) for x in open(os.path.join(work, "rss_" + k))] for k in names}
    exec_to_call = {k: read_pairs(os.path.join(work, "exec_to_call_" + k))
                    for k in ("ours", "minimal")}
    calls = {k: syscalls(os.path.join(work, "syscalls_" + k)) for k in names}
    executed = {k: instructions(os.path.join(work, "callgrind_" + k)) for k in names}
    gui_path = os.path.join(work, "gui_ours")
    gui = ({k: read_pairs(os.path.join(work, "gui_" + k)) for k in ("ours", "zenity")}
           if os.path.exists(gui_path) else None)
    load = open(os.path.join(work, "load")).read().split()

    needed = [line.strip() for line in open(os.path.join(work, "needed")) if line.strip()]
    loaded = [line.strip() for line in open(os.path.join(work, "loaded")) if line.strip()]
    console_maps = mapped_libraries(os.path.join(work, "maps_console"))
    gui_maps = mapped_libraries(os.path.join(work, "maps_gui")) or []

    ms = lambda seconds: seconds * 1000
    row = "%-36s" + " %16s" * len(names)
    print()
    print("Quorvane beside a minimal C client and rdate against inetd's time service on 127.0.0.1:37")
    print("%d blocks x %d runs of each (order rotating per block), hyperfine -N" % (blocks, runs))
    print("load average (1, 5, 15 min) before %s, after %s, on %s cores" % (
        " ".join(load[0:3]), " ".join(load[3:6]), load[6]))
    print()
    print(row % ("", *names.values()))
    print(row % ("wall time, median (ms)", *("%.3f" % ms(median(wall[k])) for k in names)))
    print(row % ("  quartiles (ms)", *(
        "%.3f-%.3f" % tuple(ms(q) for q in quartiles(wall[k])) for k in names)))
    print(row % ("  block medians, min-max (ms)", *(
        "%.3f-%.3f" % (ms(min(block_medians[k])), ms(max(block_medians[k]))) for k in names)))
    print(row % ("ours / peer, median of paired runs", "",
                 *("%.3f" % median(paired[k]) for k in peers)))
    print(row % ("ours / peer, ratio of medians", "",
                 *("%.3f" % (median(wall["ours"]) / median(wall[k])) for k in peers)))
    print(row % ("peak RSS, median (KiB)", *("%d" % median(rss[k]) for k in names)))
    print(row % ("  min-max (KiB)", *("%d-%d" % (min(rss[k]), max(rss[k])) for k in names)))
    print(row % ("ours / peer, peak RSS medians", "",
                 *("%.3f" % (median(rss["ours"]) / median(rss[k])) for k in peers)))
    print(row % ("system calls, one run (strace -c)", *("%s" % calls[k] for k in names)))
    print(row % ("instructions, one run (callgrind)", *("%s" % executed[k] for k in names)))
    print()
    for k in ("ours", "minimal"):
        e = exec_to_call[k]
        print("exec to the clock call, %s (ms): median %.3f, quartiles %.3f-%.3f, min %.3f, "
              "max %.3f (%d runs)" % (names[k], median(e), *quartiles(e), min(e), max(e), len(e)))
    print("clock calls seen by the shim during the wall-time runs: %d" % clock_calls)
    if gui is not None:
        print("GTK path, exec to the box mapped (ms): quorvane median %.1f (%.1f-%.1f), "
              "zenity --info median %.1f (%.1f-%.1f), ratio %.2f (%d boxes each)" % (
                  median(gui["ours"]), min(gui["ours"]), max(gui["ours"]),
                  median(gui["zenity"]), min(gui["zenity"]), max(gui["zenity"]),
                  median(gui["ours"]) / median(gui["zenity"]), len(gui["ours"])))
    print()
    print("console run: needs %s" % ", ".join(needed))
    print("console run: loaded (LD_DEBUG=libs) %s" % ", ".join(os.path.basename(n) for n in loaded))
    if gui is not None:
        print("GTK run maps %d GUI libraries (e.g. %s): the map check sees them where they are" % (
            len(gui_libraries(gui_maps)), ", ".join(gui_libraries(gui_maps)[:4])))
    print()

    to_minimal = median(paired["minimal"])
    to_busybox = median(paired["busybox"])
    exec_ms = median(exec_to_call["ours"])
    rss_ratio = median(rss["ours"]) / median(rss["minimal"])
    gui_in_console = (gui_libraries(needed), gui_libraries(loaded),
                      gui_libraries(console_maps or []))
    expected_calls = 2 * blocks * (runs + 5)  # ours and the minimal client, warm-ups too
    targets = [
        ("wall time ours / minimal client <= 1.05", to_minimal <= 1.05, "%.3f" % to_minimal),
        ("wall time ours / busybox rdate -p <= 0.85", to_busybox <= 0.85, "%.3f" % to_busybox),
        ("exec to the clock call <= 1.0 ms", exec_ms <= 1.0, "%.3f ms" % exec_ms),
        ("peak RSS ours / minimal client <= 1.05", rss_ratio <= 1.05, "%.3f" % rss_ratio),
        ("console run maps no GUI library",
         console_maps is not None and not any(gui_in_console),
         "none" if console_maps is not None and not any(gui_in_console)
         else "readelf %s, LD_DEBUG %s, maps %s" % (*gui_in_console,)),
        ("every wall-time run made its clock call",
         clock_calls == expected_calls, "%d of %d" % (clock_calls, expected_calls)),
    ]
    if gui is not None:
        gui_ratio = median(gui["ours"]) / median(gui["zenity"])
        targets.append(("GTK box mapped, ours / zenity --info <= 0.6", gui_ratio <= 0.6,
                        "%.2f" % gui_ratio))
    print("targets:")
    for name, met, figure in targets:
        print("  %-50s %-8s %s" % (name, "met" if met else "NOT MET", figure))
    return 0 if all(met for _, met, _ in targets) else 1


if __name__ == "__main__":
    sys.exit(main())
