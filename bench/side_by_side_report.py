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


def main():
    work, blocks, runs, clock_calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    names = {"ours": "quorvane", "rdate": "rdate -p", "busybox": "busybox rdate -p"}

    def key_of(command):
        if "busybox" in command:
            return "busybox"
        return "rdate" if "rdate" in command else "ours"

    wall = {k: [] for k in names}          # every run, seconds
    block_medians = {k: [] for k in names}
    paired = {"rdate": [], "busybox": []}  # ours / peer, run i with run i of one block
    for block in range(blocks):
        results = json.load(open(os.path.join(work, "wall_%d.json" % block)))["results"]
        times = {key_of(r["command"]): r["times"] for r in results}
        for k, t in times.items():
            wall[k] += t
            block_medians[k].append(median(t))
        for peer in paired:
            paired[peer] += [a / b for a, b in zip(times["ours"], times[peer])]

    rss = {k: [int(x) for x in open(os.path.join(work, "rss_" + k))] for k in names}
    exec_to_call = read_pairs(os.path.join(work, "exec_to_call"))
    gui = {k: read_pairs(os.path.join(work, "gui_" + k)) for k in ("ours", "zenity")}

    needed = [line.strip() for line in open(os.path.join(work, "needed")) if line.strip()]
    loaded = [line.strip() for line in open(os.path.join(work, "loaded")) if line.strip()]
    console_maps = mapped_libraries(os.path.join(work, "maps_console"))
    gui_maps = mapped_libraries(os.path.join(work, "maps_gui")) or []

    ms = lambda seconds: seconds * 1000
    print()
    print("Quorvane beside rdate against inetd's time service on 127.0.0.1:37")
    print("%d blocks x %d runs of each (order rotating per block), hyperfine -N" % (blocks, runs))
    print()
    print("%-34s %12s %12s %18s" % ("", names["ours"], names["rdate"], names["busybox"]))
    print("%-34s %12.3f %12.3f %18.3f" % (
        "wall time, median (ms)", *(ms(median(wall[k])) for k in names)))
    print("%-34s %12s %12s %18s" % ("  quartiles (ms)", *(
        "%.3f-%.3f" % tuple(ms(q) for q in quartiles(wall[k])) for k in names)))
    print("%-34s %12s %12s %18s" % ("  block medians, min-max (ms)", *(
        "%.3f-%.3f" % (ms(min(block_medians[k])), ms(max(block_medians[k]))) for k in names)))
    print("%-34s %12s %12.3f %18.3f" % (
        "ours / peer, median of paired runs", "", median(paired["rdate"]),
        median(paired["busybox"])))
    print("%-34s %12s %12.3f %18.3f" % (
        "ours / peer, ratio of medians", "", median(wall["ours"]) / median(wall["rdate"]),
        median(wall["ours"]) / median(wall["busybox"])))
    print("%-34s %12d %12d %18d" % ("peak RSS, median (KiB)", *(median(rss[k]) for k in names)))
    print("%-34s %12s %12s %18s" % ("  min-max (KiB)", *(
        "%d-%d" % (min(rss[k]), max(rss[k])) for k in names)))
    print("%-34s %12s %12.3f %18.3f" % (
        "ours / peer, peak RSS medians", "", median(rss["ours"]) / median(rss["rdate"]),
        median(rss["ours"]) / median(rss["busybox"])))
    print()
    print("exec to the clock call (ms): median %.3f, quartiles %.3f-%.3f, min %.3f, max %.3f (%d runs)"
          % (median(exec_to_call), *quartiles(exec_to_call), min(exec_to_call),
             max(exec_to_call), len(exec_to_call)))
    print("clock calls seen by the shim during the wall-time runs: %d" % clock_calls)
    print("GTK path, exec to the box mapped (ms): quorvane median %.1f (%.1f-%.1f), "
          "zenity --info median %.1f (%.1f-%.1f), ratio %.2f (%d boxes each)" % (
              median(gui["ours"]), min(gui["ours"]), max(gui["ours"]),
              median(gui["zenity"]), min(gui["zenity"]), max(gui["zenity"]),
              median(gui["ours"]) / median(gui["zenity"]), len(gui["ours"])))
    print()
    print("console run: needs %s" % ", ".join(needed))
    print("console run: loaded (LD_DEBUG=libs) %s" % ", ".join(os.path.basename(n) for n in loaded))
    print("GTK run maps %d GUI libraries (e.g. %s): the map check sees them where they are" % (
        len(gui_libraries(gui_maps)), ", ".join(gui_libraries(gui_maps)[:4])))
    print()

    wall_ratio = median(paired["rdate"])
    rss_ratio = median(rss["ours"]) / median(rss["rdate"])
    gui_in_console = (gui_libraries(needed), gui_libraries(loaded),
                      gui_libraries(console_maps or []))
    targets = [
        ("wall time ours / rdate -p <= 1.0", wall_ratio <= 1.0, "%.3f" % wall_ratio),
        ("peak RSS ours / rdate -p <= 1.0", rss_ratio <= 1.0, "%.3f" % rss_ratio),
        ("console run maps no GUI library",
         console_maps is not None and not any(gui_in_console),
         "none" if console_maps is not None and not any(gui_in_console)
         else "readelf %s, LD_DEBUG %s, maps %s" % (*gui_in_console,)),
        ("every wall-time run of ours made its clock call",
         clock_calls == blocks * (runs + 5), "%d of %d" % (clock_calls, blocks * (runs + 5))),
    ]
    print("targets:")
    for name, met, figure in targets:
        print("  %-50s %-8s %s" % (name, "met" if met else "NOT MET", figure))
    return 0 if all(met for _, met, _ in targets) else 1


if __name__ == "__main__":
    sys.exit(main())
