#!/usr/bin/python3
"""Clicks a push button through the accessibility bus, as a screen reader user would activate it.
Waits until a showing button of that exact name exists in a window of APP (the program's accessible
name); with WITHIN, only in a window that shows a text containing WITHIN (one dialog among several that
all have a "Cancel" button).

Usage: atspi_click.py APP BUTTON TIMEOUT_SECONDS [WITHIN]
"""
import sys
import time

import pyatspi

MAX_DEPTH = 40


def walk(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def has_text(window, text):
    for node in walk(window):
        if text in (node.name or ""):
            return True
        if node.getRole() == pyatspi.ROLE_LABEL:
            try:
                content = node.queryText()
                if text in content.getText(0, content.characterCount):
                    return True
            except NotImplementedError:
                pass
    return False


def find_button(app, name, within):
    for window in app:
        if within is not None and not has_text(window, within):
            continue
        for node in walk(window):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name and showing(node):
                return node
    return None


def click(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "click":
            action.doAction(i)
            return True
    return False


def main():
    app_name, name, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    within = sys.argv[4] if len(sys.argv) > 4 else None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == app_name:
                    button = find_button(app, name, within)
                    if button is not None and click(button):
                        return 0
        except Exception:  # nodes vanish while windows open and close; the next round looks again
            pass
        time.sleep(0.2)
    where = f" in a window showing {within!r}" if within else ""
    print(f"no button named {name!r} showed in {app_name!r}{where} within {timeout} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
