#!/usr/bin/python3
"""A tiny GTK program that does, one at a time, what the application asks of the desktop: an open or
save file dialog, a question box, opening an address with the default program, revealing a file in the
file manager. A plain window says whether it was asked to close. It prints its one result line, so the harness's tests can check each move on its own.

Usage: probe_app.py open | save NAME | window | confirm TEXT | open-address ADDRESS... | reveal PATH
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

GLib.set_prgname("harness-probe")
GLib.set_application_name("harness-probe")


def choose(action, name=None):
    dialog = Gtk.FileChooserNative.new("Probe " + ("save" if name else "open"), None, action, None, None)
    if name is not None:
        dialog.set_current_name(name)
        dialog.set_do_overwrite_confirmation(True)
    if dialog.run() == Gtk.ResponseType.ACCEPT:
        return dialog.get_filename()
    return "cancelled"


def confirm(text):
    dialog = Gtk.MessageDialog(message_type=Gtk.MessageType.QUESTION, buttons=Gtk.ButtonsType.OK_CANCEL,
                               text=text, title="Probe question")
    answer = dialog.run()
    return "ok" if answer == Gtk.ResponseType.OK else "cancel"


def plain_window():
    # Says how it ended: a close request from the window's frame, or nothing else.
    window = Gtk.Window(title="Probe window")
    outcome = []

    def on_delete(*_):
        outcome.append("closed")
        Gtk.main_quit()
        return False

    window.connect("delete-event", on_delete)
    window.show_all()
    Gtk.main()
    return outcome[0] if outcome else "ended"


def open_addresses(addresses):
    for address in addresses:
        Gio.AppInfo.launch_default_for_uri(address, None)
    return "launched"


def reveal(path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                  "org.freedesktop.FileManager1", "ShowItems",
                  GLib.Variant("(ass)", ([Gio.File.new_for_path(path).get_uri()], "probe-startup")),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    return "revealed"


def main(argv):
    mode = argv[1]
    if mode == "open":
        result = choose(Gtk.FileChooserAction.OPEN)
    elif mode == "save":
        result = choose(Gtk.FileChooserAction.SAVE, argv[2])
    elif mode == "window":
        result = plain_window()
    elif mode == "confirm":
        result = confirm(argv[2])
    elif mode == "open-address":
        result = open_addresses(argv[2:])
    elif mode == "reveal":
        result = reveal(argv[2])
    else:
        print(f"unknown mode {mode}", file=sys.stderr)
        return 2
    print(result, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
