"""A run in the real window keeps the user's word: the save dialog answers as soon as Return is pressed, a
Cancel shortly after it always cancels, closing the window or a signal to end during a run leaves the
output folder as it was, the context menu offers no navigation, and the start-up update question leaves
the window usable. Screenshots go to CORVANE_E2E_SCREENS.

Run: CORVANE_E2E_BINARY=build/corvane-e2e CORVANE_DISPATCH=build/corvane-dispatch \
     CORVANE_E2E_SCREENS=build/e2e-screens CORVANE_E2E_UPDATES=build/e2e-updates \
     /usr/bin/python3 tests/e2e/window_run_e2e.py -v
"""
import json
import os
import re
import signal
import statistics
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from app_session import App  # noqa: E402
from harness import SYSTEM_PYTHON, Desktop, HarnessError  # noqa: E402

E2E_BINARY = os.environ.get("CORVANE_E2E_BINARY")
SCREENS = Path(os.environ.get("CORVANE_E2E_SCREENS", "e2e-screens"))
UPDATES = os.environ.get("CORVANE_E2E_UPDATES")
CANCELLED = "Processing was cancelled. No output file was kept."
BIG_ROWS = 3_000_000
EARLIER_OUTPUT = b"the earlier output\n"

# Arms a click on the processing screen's Cancel button DELAY ms from now; the page notes when it came.
ARM_CANCEL = """
const delay = arguments[0];
window.__cancelAt = null;
setTimeout(() => {
  const button = [...document.querySelectorAll('.panel button')].find((b) => b.textContent === 'Cancel');
  window.__cancelAt = Date.now();
  button?.click();
}, delay);
"""


def menu_items(app_name):
    """The names of the menu items showing in APP_NAME's popup windows, read over the accessibility bus."""
    import pyatspi

    roles = {pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM,
             pyatspi.ROLE_SEPARATOR}

    def walk(node, depth=0):
        if node is None or depth > 12:
            return
        yield node
        for child in node:
            yield from walk(child, depth + 1)

    names = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for window in app:
            if window is None or window.getRole() == pyatspi.ROLE_FRAME:
                continue  # the main window and the web page inside it
            for node in walk(window):
                if node.getRole() in roles and node.getState().contains(pyatspi.STATE_SHOWING):
                    names.append("-" if node.getRole() == pyatspi.ROLE_SEPARATOR else node.name)
    return names


def button_center(app_name, button_name):
    """The screen point at the middle of APP_NAME's showing push button BUTTON_NAME, or null."""
    import pyatspi

    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for window in app:
            if window is None or window.getRole() == pyatspi.ROLE_FRAME:
                continue
            found = pyatspi.findDescendant(window, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and
                                           n.name == button_name and n.getState().contains(pyatspi.STATE_SHOWING))
            if found is not None:
                box = found.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                return [box.x + box.width // 2, box.y + box.height // 2]
    return None


@unittest.skipUnless(E2E_BINARY, "needs the test build")
class WindowRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="corvane-window-run-")))
        cls.desktop = cls.enterClassContext(Desktop(cls.scratch / "desktop"))
        (cls.scratch / "input").mkdir()
        cls.big = cls.scratch / "input" / "contacts.csv"
        with open(cls.big, "w", encoding="utf-8") as out:
            out.write("email,name,phone\n")
            out.writelines(f"person.number{i}@example.org,Person {i},+4930{i:08d}\n" for i in range(BIG_ROWS))

    def start(self, **kwargs):
        """A fresh start of the test build, ended with the test; its log is named after the test."""
        self.starts = getattr(self, "starts", 0) + 1
        app = App(self.desktop, E2E_BINARY, log_name=f"{self.id().rsplit('.', 1)[-1]}-{self.starts}", **kwargs)
        self.addCleanup(app.stop)
        app.wait_screen("Upload a spreadsheet")
        return app

    def folder(self, name):
        return Path(tempfile.mkdtemp(prefix=name + " ", dir=self.scratch))

    # --- moves of a user ----------------------------------------------------------------------------

    def type_save_name(self, app, path):
        """Types PATH into the save dialog's name field, read back before anything confirms it."""
        window = app.dialog("Save")
        for _ in range(3):
            self.desktop.keys("ctrl+a", window=window)
            self.desktop.type_text(str(path))
            time.sleep(0.3)
            if self.desktop.focused_text(app.name) == str(path):
                return window
        raise HarnessError(f"the save dialog's field does not hold {path}")

    def pointer_click(self, app, element, button=1):
        """A real pointer click on ELEMENT of the page, through the display."""
        def geometry(window):
            text = self.desktop.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
            return {key: int(value) for key, value in (line.split("=", 1) for line in text.split())}

        # A question box bears the window's title too; the window is the larger of them.
        app.window()
        origin = max((geometry(w) for w in self.desktop.find_windows("^Corvane$", pid=app.process.pid)),
                     key=lambda g: g["WIDTH"] * g["HEIGHT"])
        box = app.page.execute_script(
            "const r = arguments[0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
            element)
        x, y = int(origin["X"]) + int(box[0]), int(origin["Y"]) + int(box[1])
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])

    def processed(self, app):
        line = app.page.find_element("css selector", ".panel .muted").text
        counts = re.match(r"^([\d,.\u00a0\u202f ]+) / ([\d,.\u00a0\u202f ]+) rows", line)
        if counts is None:
            return None
        return [int(re.sub(r"\D", "", group)) for group in counts.groups()]

    # --- the save dialog and a Cancel right after it ---------------------------------------------------

    def test_the_save_dialog_answers_at_once(self):
        app = self.start()
        folder = self.folder("answers")
        figures = {}
        for attempt, way in enumerate(["Return", "Save"] * 3):
            app.page.execute_script("""
                window.__saved = null;
                window.corvane.invoke('dialog.save', { defaultPath: 'x.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] })
                  .then((path) => { window.__saved = [Date.now(), path]; });""")
            wanted = folder / f"answer {attempt}.csv"
            window = self.type_save_name(app, wanted)
            if way == "Save":
                point = json.loads(self.desktop.run([SYSTEM_PYTHON, __file__, "--button-center", app.name,
                                                     "Save"]).stdout)
                self.assertIsNotNone(point, "the save dialog's Save button")
                self.desktop.run(["xdotool", "mousemove", "--sync", str(point[0]), str(point[1])])
                pressed = time.time() * 1000
                self.desktop.run(["xdotool", "click", "1"])
            else:
                pressed = time.time() * 1000
                self.desktop.keys("Return", window=window)
            answered, path = app.wait(lambda: app.page.execute_script("return window.__saved"), 10,
                                      what="the save dialog's answer")
            self.assertEqual(path, str(wanted))
            figures.setdefault(way, []).append(answered - pressed)
            self.desktop.wait_for_no_window("^Save$", pid=app.process.pid, timeout=5)
        for way, taken in figures.items():
            print(f"\n{way} to the page's answer, ms: {[round(f) for f in taken]}, median "
                  f"{statistics.median(taken):.0f}", file=sys.stderr)
        # xdotool's own start is part of each figure; GTK's way took more than half a second.
        self.assertEqual({way: statistics.median(taken) < 150 for way, taken in figures.items()},
                         {"Return": True, "Save": True}, figures)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), [], "a dialog writes nothing")

    def test_a_cancel_soon_after_return_always_cancels(self):
        app = self.start()
        app.choose_file(self.big)
        app.wait_screen("Configure hashing")
        offsets = {}
        for delay in (0, 50, 150, 400):
            with self.subTest(delay=delay):
                folder = self.folder(f"cancel {delay}")
                app.click("Generate hashed CSV")
                window = self.type_save_name(app, folder / "contacts hashed.csv")
                app.page.execute_script(ARM_CANCEL, delay)
                pressed = time.time() * 1000
                self.desktop.keys("Return", window=window)
                app.wait_screen("Configure hashing", timeout=120)
                offsets[delay] = round(app.page.execute_script("return window.__cancelAt") - pressed)
                self.assertEqual(app.error_text(), CANCELLED)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), [], "nothing is left in the folder")
                if delay == 150:
                    app.screenshot(SCREENS, "w1-cancel-after-return")
        print(f"\nCancel reached the page after Return, ms: {offsets}", file=sys.stderr)

    # --- the way out during a run ----------------------------------------------------------------------

    def save_over_an_earlier_output(self, name):
        """A fresh start that runs the big file and answers the save dialog with a file that exists: GTK
        then asks whether to replace it."""
        folder = self.folder(name)
        output = folder / "contacts hashed.csv"
        output.write_bytes(EARLIER_OUTPUT)
        app = self.start()
        app.choose_file(self.big)
        app.wait_screen("Configure hashing")
        app.click("Generate hashed CSV")
        self.type_save_name(app, output)
        self.desktop.keys("Return")
        return app, folder, output

    def test_ending_during_a_run_leaves_the_folder_as_it_was(self):
        ways = [("close", None), ("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                ("SIGHUP", signal.SIGHUP)]
        for way, sent in ways:
            with self.subTest(way=way):
                app, folder, output = self.save_over_an_earlier_output(way)
                self.desktop.click_button(app.name, "Replace", within="already exists")
                counts = app.wait(lambda: (lambda c: c if c and c[0] >= c[1] // 10 else None)(self.processed(app)),
                                  120, what="a tenth of the run")
                self.assertLess(counts[0], counts[1], "the run is still under way")
                hidden = [p.name for p in folder.iterdir() if p.name.startswith(".")]
                self.assertEqual(len(hidden), 1, "the run writes beside the output")
                if sent is None:
                    self.desktop.close_window(app.window())
                else:
                    app.process.send_signal(sent)
                self.assertEqual(app.process.wait(20), 0)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), [output.name])
                self.assertEqual(output.read_bytes(), EARLIER_OUTPUT)

    def test_a_signal_while_the_replace_question_holds_the_main_loop_ends_the_program(self):
        # The question runs a main loop of its own until it is answered; the signal is taken there.
        app, folder, output = self.save_over_an_earlier_output("question")
        time.sleep(1.5)
        self.assertEqual(len(self.desktop.find_windows("^Save$", pid=app.process.pid)), 1, "the question is open")
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.process.wait(20), 0)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), [output.name])
        self.assertEqual(output.read_bytes(), EARLIER_OUTPUT)

    # --- the context menu --------------------------------------------------------------------------------

    def test_the_context_menu_offers_no_navigation(self):
        app = self.start()
        log = self.desktop.scratch / f"{self.id().rsplit('.', 1)[-1]}-{self.starts}.log"
        tagline = app.page.find_element("css selector", ".tagline")

        def menus_logged():
            return [line for line in log.read_text(errors="replace").splitlines() if line.startswith("context menu:")]

        def showing():
            done = self.desktop.run([SYSTEM_PYTHON, __file__, "--menu-items", app.name])
            return json.loads(done.stdout)

        # Selected text: only the editing items come.
        app.page.execute_script("getSelection().selectAllChildren(arguments[0])", tagline)
        self.pointer_click(app, tagline, button=3)
        items = app.wait(lambda: [i for i in showing() if i != "-"], 10, what="the menu on selected text")
        app.screenshot(SCREENS, "w2-context-menu-selection")
        self.assertIn("Copy", items)
        self.assertTrue(set(items) <= {"Copy", "Select All"}, items)
        self.desktop.keys("Escape")
        self.desktop.wait_for(lambda: showing() == [], 10, what="the menu closed")

        # Nothing selected, and a link: WebKit's menu would hold Back, Forward, Stop, Reload and the link's
        # Open items; nothing of it shows.
        link = app.page.find_element("css selector", ".privacy a[href^='https:']")
        for target, allowed in ((app.page.find_element("css selector", ".panel h2"), set()),
                                (link, {"Copy Link Location"})):
            app.page.execute_script("getSelection().removeAllRanges()")
            before = len(menus_logged())
            self.pointer_click(app, target, button=3)
            self.desktop.wait_for(lambda: len(menus_logged()) > before, 10, what="the menu asked for")
            time.sleep(0.5)
            items = showing()
            self.assertTrue({i for i in items if i != "-"} <= allowed, items)
            self.desktop.keys("Escape")
        self.assertEqual(app.page.execute_script("return document.readyState"), "complete")
        self.assertIsNone(app.process.poll())

    # --- the start-up update question ---------------------------------------------------------------------

    @unittest.skipUnless(UPDATES, "the build has no test update server keys")
    def test_the_version_panel_opens_while_the_update_question_shows(self):
        from flows_e2e import NEXT_VERSION, UpdateServer

        server = UpdateServer(UPDATES)
        self.addCleanup(server.stop)
        built = Path(E2E_BINARY).resolve().read_bytes()
        server.publish(NEXT_VERSION, "A newer one.", built, sign=built)
        app = self.start(env={"CORVANE_E2E_UPDATE_PORT": str(server.port)})
        self.desktop.wait_for(lambda: len(self.desktop.find_windows("^Corvane$", pid=app.process.pid)) == 2, 30,
                              what="the update question")
        self.pointer_click(app, app.button("Version"))
        app.wait(lambda: app.page.find_element("css selector", ".scan").text.startswith("App version:"), 10,
                 what="the version panel")
        app.screenshot(SCREENS, "w3-version-panel-under-the-question")
        self.pointer_click(app, app.button("Back"))
        app.wait_screen("Upload a spreadsheet")
        self.pointer_click(app, app.button("Choose file"))
        self.desktop.keys("Escape", window=app.dialog("Open"))
        self.desktop.wait_for_no_window("^Open$", pid=app.process.pid)
        self.assertEqual(len(self.desktop.find_windows("^Corvane$", pid=app.process.pid)), 2,
                         "the question is still there")
        self.desktop.click_button(app.name, "Cancel", within=f"Update available: {NEXT_VERSION}")
        self.desktop.wait_for(lambda: len(self.desktop.find_windows("^Corvane$", pid=app.process.pid)) == 1, 10,
                              what="the question answered")
        self.assertEqual(server.requests.count("/corvane-next"), 0, "declined: nothing downloaded")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--menu-items"]:
        print(json.dumps(menu_items(sys.argv[2])))
    elif sys.argv[1:2] == ["--button-center"]:
        print(json.dumps(button_center(sys.argv[2], sys.argv[3])))
    else:
        unittest.main()
