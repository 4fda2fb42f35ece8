#!/usr/bin/python3
"""What a screen reader sees of the program, through AT-SPI (pyatspi), for the accessibility tests.

atspi_probe.py enable          the accessibility status enabled, as a screen reader sets it
atspi_probe.py disable         and disabled, as on a desktop where none runs
atspi_probe.py screen-reader   a screen reader started: only ScreenReaderEnabled set, as Orca does
atspi_probe.py tree NAME       the tree of the application NAME: one line an object, indented,
                               "role|name|states|actions"
atspi_probe.py click NAME OBJ  the "click" action of OBJ (by name) in the application NAME
atspi_probe.py watch NAME OBJ NEW
                               clicks OBJ and waits for an event saying an object is now named NEW
                               (or, for a check box, is now checked): prints what arrived
atspi_probe.py focus NAME KEY OBJ
                               presses KEY (xdotool, on the focused window) and waits for an event
                               saying OBJ now has the focus: prints what arrived
Exits 1 when the application or the object is not found.
"""
import subprocess
import sys

import pyatspi
from gi.repository import Gio, GLib


def set_status(enabled_by):
    """Sets the property `enabled_by` true and the other false, or both false when it is None."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", name == enabled_by))),
                      None, Gio.DBusCallFlags.NONE, 5000, None)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == name:
            return app
    sys.exit(f"no application named {name!r}")


def describe(accessible):
    states = accessible.getState()
    shown = [pyatspi.stateToString(s) for s in (pyatspi.STATE_CHECKED, pyatspi.STATE_FOCUSED, pyatspi.STATE_SHOWING)
             if states.contains(s)]
    try:
        action = accessible.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    return f"{accessible.getRoleName()}|{accessible.name}|{','.join(shown)}|{','.join(actions)}"


def tree(accessible, depth=0):
    print("  " * depth + describe(accessible))
    for index in range(accessible.childCount):
        tree(accessible.getChildAtIndex(index), depth + 1)


def find(accessible, name):
    if accessible.name == name and accessible.getRoleName() != "application":
        return accessible
    for index in range(accessible.childCount):
        found = find(accessible.getChildAtIndex(index), name)
        if found is not None:
            return found
    return None


def click(app, name):
    target = find(app, name)
    if target is None:
        sys.exit(f"no object named {name!r}")
    target.queryAction().doAction(0)


def listen_while(act, wanted):
    """Runs act() once listening, and prints the first event wanted(event) names, or "nothing"."""
    heard = []

    def listen(event):
        said = wanted(event)
        if said:
            heard.append(said)
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-name",
                                           "object:state-changed:checked", "object:state-changed:focused")
    GLib.timeout_add(200, lambda: act() and False)
    GLib.timeout_add(5000, lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    print(heard[0] if heard else "nothing")


def watch(app, name, new):
    def wanted(event):
        if event.source.name != new:
            return None
        if event.type.startswith("object:property-change:accessible-name"):
            return f"name {new}"
        if event.type.startswith("object:state-changed:checked") and event.detail1 == 1:
            return f"checked {new}"
        return None

    listen_while(lambda: click(app, name), wanted)


def focus(key, name):
    def wanted(event):
        if event.type.startswith("object:state-changed:focused") and event.detail1 == 1 and event.source.name == name:
            return f"focused {name}"
        return None

    listen_while(lambda: subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=False), wanted)


def main(argv):
    statuses = {"enable": "IsEnabled", "disable": None, "screen-reader": "ScreenReaderEnabled"}
    if argv[1] in statuses:
        return set_status(statuses[argv[1]])
    app = application(argv[2])
    if argv[1] == "tree":
        tree(app)
    elif argv[1] == "click":
        click(app, argv[3])
    elif argv[1] == "watch":
        watch(app, argv[3], argv[4])
    elif argv[1] == "focus":
        focus(argv[3], argv[4])


if __name__ == "__main__":
    main(sys.argv)
