#!/usr/bin/python3
"""What the harness does through the accessibility bus, as assistive technology would:

  atspi_tool.py click APP BUTTON TIMEOUT_SECONDS [WITHIN]
      Waits until a showing push button of that exact name exists in a window of APP (the program's
      accessible name) and clicks it; with WITHIN, only in a window that shows a text containing WITHIN
      (one dialog among several that all have a "Cancel" button).
  atspi_tool.py focused-text APP
      Prints the text of APP's focused text field (no newline added); fails when no field has the focus.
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


def has_state(node, state):
    return node.getState().contains(state)


def text_of(node):
    content = node.queryText()
    return content.getText(0, content.characterCount)


def has_text(window, text):
    for node in walk(window):
        if text in (node.name or ""):
            return True
        if node.getRole() == pyatspi.ROLE_LABEL:
            try:
                if text in text_of(node):
                    return True
            except NotImplementedError:
                pass
    return False


def applications(name):
    return [app for app in pyatspi.Registry.getDesktop(0) if app is not None and app.name == name]


def find_button(app, name, within):
    for window in app:
        if within is not None and not has_text(window, within):
            continue
        for node in walk(window):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name and has_state(
                    node, pyatspi.STATE_SHOWING):
                return node
    return None


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "click":
            action.doAction(i)
            return True
    return False


def click(app_name, name, timeout, within):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            for app in applications(app_name):
                button = find_button(app, name, within)
                if button is not None and press(button):
                    return 0
        except Exception:  # nodes vanish while windows open and close; the next round looks again
            pass
        time.sleep(0.2)
    where = f" in a window showing {within!r}" if within else ""
    print(f"no button named {name!r} showed in {app_name!r}{where} within {timeout} s", file=sys.stderr)
    return 1


def focused_text(app_name):
    for app in applications(app_name):
        for window in app:
            for node in walk(window):
                if has_state(node, pyatspi.STATE_FOCUSED) and has_state(node, pyatspi.STATE_EDITABLE):
                    sys.stdout.write(text_of(node))
                    return 0
    print(f"no text field of {app_name!r} has the focus", file=sys.stderr)
    return 1


def main(argv):
    if argv[1] == "click":
        return click(argv[2], argv[3], float(argv[4]), argv[5] if len(argv) > 5 else None)
    if argv[1] == "focused-text":
        return focused_text(argv[2])
    print(f"unknown command {argv[1]}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
