#!/usr/bin/env python3
"""Drives a window through the accessibility tree (AT-SPI), as a screen reader or a switch device
does: no pointer, no keys. Run with the session bus of the application's own display (the
accessibility bus is found through it).

  atspi.py dump                          every showing object: role, name, description, states,
                                         actions, value
  atspi.py wait ROLE NAME [SECONDS]      until a showing object with that role and name exists
  atspi.py gone ROLE NAME [SECONDS]      until no showing object with that role and name exists
  atspi.py act ROLE NAME [ACTION]        runs the object's action by name (the first one, usually
                                         "Press" or "Toggle", when none is given)
  atspi.py get ROLE NAME FIELD           prints one field: description, checked, selected,
                                         focused, value, actions

ROLE is the AT-SPI role name ("push button", "page tab", "radio button", "progress bar",
"label", ...); NAME is matched whole, or as a prefix when it ends in "*". Exit status 0 on
success, 1 when the object is not found in time, 2 on a usage error.
"""
import sys
import time

import pyatspi


def applications():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.childCount > 0:
            yield app


def showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(obj, depth=0):
    """Showing objects below obj, depth first. Hidden subtrees (other tabs, closed pages) are
    skipped: a user cannot reach them either, and walking them costs a bus call per object."""
    for i in range(obj.childCount):
        try:
            child = obj.getChildAtIndex(i)
        except Exception:
            continue
        if child is None or not showing(child):
            continue
        yield child, depth
        yield from walk(child, depth + 1)


def objects():
    for app in applications():
        yield from walk(app)


def matches(obj, role, name):
    try:
        if obj.getRoleName() != role:
            return False
        actual = obj.name or ""
    except Exception:
        return False
    return actual.startswith(name[:-1]) if name.endswith("*") else actual == name


def find(role, name):
    for obj, _ in objects():
        if matches(obj, role, name):
            return obj
    return None


def poll(seconds, found):
    deadline = time.monotonic() + seconds
    while True:
        result = found()
        if result is not None or time.monotonic() >= deadline:
            return result
        time.sleep(0.1)


def actions(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def value(obj):
    try:
        v = obj.queryValue()
    except NotImplementedError:
        return None
    return v.currentValue


def field(obj, name):
    states = obj.getState()
    if name == "description":
        return obj.description or ""
    if name == "checked":
        return "1" if states.contains(pyatspi.STATE_CHECKED) else "0"
    if name == "selected":
        return "1" if states.contains(pyatspi.STATE_SELECTED) else "0"
    if name == "focused":
        return "1" if states.contains(pyatspi.STATE_FOCUSED) else "0"
    if name == "value":
        v = value(obj)
        return "" if v is None else "%g" % v
    if name == "actions":
        return ",".join(actions(obj))
    raise SystemExit("unknown field " + name)


def describe(obj):
    states = obj.getState()
    flags = [s for s, st in (("focusable", pyatspi.STATE_FOCUSABLE), ("focused", pyatspi.STATE_FOCUSED),
                             ("checked", pyatspi.STATE_CHECKED), ("selected", pyatspi.STATE_SELECTED))
             if states.contains(st)]
    v = value(obj)
    return "\t".join([obj.getRoleName(), obj.name or "", obj.description or "", ",".join(flags),
                      ",".join(actions(obj)), "" if v is None else "%g" % v])


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    if command == "dump":
        for obj, depth in objects():
            print("  " * depth + describe(obj))
        return 0
    if command in ("wait", "gone") and len(args) in (2, 3):
        seconds = float(args[2]) if len(args) == 3 else 20
        if command == "wait":
            return 0 if poll(seconds, lambda: find(args[0], args[1])) is not None else 1
        return 0 if poll(seconds, lambda: None if find(args[0], args[1]) else True) else 1
    if command == "act" and len(args) in (2, 3):
        obj = poll(20, lambda: find(args[0], args[1]))
        if obj is None:
            print("no showing %s '%s'" % (args[0], args[1]), file=sys.stderr)
            return 1
        names = actions(obj)
        wanted = args[2] if len(args) == 3 else (names[0] if names else "")
        if wanted not in names:
            print("%s '%s' has no action '%s' (it has: %s)" % (args[0], args[1], wanted, ", ".join(names)),
                  file=sys.stderr)
            return 1
        obj.queryAction().doAction(names.index(wanted))
        return 0
    if command == "get" and len(args) == 3:
        obj = poll(20, lambda: find(args[0], args[1]))
        if obj is None:
            print("no showing %s '%s'" % (args[0], args[1]), file=sys.stderr)
            return 1
        print(field(obj, args[2]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
