"""Prints the texts of a window's labels as the accessibility tree has them,
one a line: read_box_text.py TITLE. Run with the system's Python (it needs
the GObject bindings of AT-SPI) and DBUS_SESSION_BUS_ADDRESS naming the
session whose accessibility bus the program under test has joined. Exit 0
when a window captioned TITLE was found, 1 when not."""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 500  # a box has a dozen; bounds the walk


def labels(node, found, budget):
    if budget[0] <= 0:
        return
    budget[0] -= 1
    if node.get_role() == Atspi.Role.LABEL and node.get_name():
        found.append(node.get_name())
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            labels(child, found, budget)


def main():
    title = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(a)
        if application is None:
            continue
        for w in range(application.get_child_count()):
            window = application.get_child_at_index(w)
            if window is not None and window.get_name() == title:
                found = []
                labels(window, found, [MAX_NODES])
                for text in found:
                    print(text)
                return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
