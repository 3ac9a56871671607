"""The screens' layout, keyboard and focus in the real window: a long column header and long values at
two window widths, the sample list scrolled by keys, and where the focus goes when a screen replaces
another. Each case leaves screenshots in CORVANE_E2E_SCREENS.

Run: CORVANE_E2E_BINARY=build/corvane-e2e CORVANE_DISPATCH=build/corvane-dispatch \
     CORVANE_E2E_SCREENS=build/e2e-screens /usr/bin/python3 tests/e2e/screens_e2e.py -v
"""
import os
import socket
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from app_session import App  # noqa: E402
from harness import Desktop  # noqa: E402

E2E_BINARY = os.environ.get("CORVANE_E2E_BINARY")
DISPATCH = os.environ.get("CORVANE_DISPATCH")
SCREENS = Path(os.environ.get("CORVANE_E2E_SCREENS", "e2e-screens"))

LONG_HEADER = "Primary e-mail address of the contact person " + "x" * 165
LONG_ADDRESS = "a.very.long.contact.address.for.the.preview.cells@subdomain.example-company.example"
SAMPLES = 60

# What the page reports of its layout: the page's own sideways overflow, each preview cell's box and
# style, and whether every selector stays inside its field.
LAYOUT = """
const root = document.scrollingElement;
const box = (el) => el.getBoundingClientRect();
return {
  inner: window.innerWidth,
  page: [root.scrollWidth, root.clientWidth],
  selects: [...document.querySelectorAll('label.field select')].map((el) =>
    box(el).left >= box(el.closest('label')).left - 0.5 && box(el).right <= box(el.closest('label')).right + 0.5),
  cells: [...document.querySelectorAll('.preview th, .preview td')].map((el) => ({
    text: el.textContent, width: box(el).width, height: box(el).height,
    cut: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow,
  })),
  previewScrolls: (() => { const el = document.querySelector('.preview'); return el.scrollWidth > el.clientWidth; })(),
};
"""

# Where the focus is: inside the current panel (and on what), or elsewhere.
FOCUS = """
const active = document.activeElement;
const panel = document.querySelector('.app > .panel');
return {
  inPanel: !!panel && panel.contains(active),
  on: active === null ? null : active.tagName.toLowerCase() + ':' + (active.textContent || '').trim().slice(0, 40),
};
"""


class StallingServer:
    """Takes connections on a local port and closes each after a pause without a word, so that the
    update check stays under way for that long and then fails."""

    def __init__(self, pause=2.0):
        self.pause = pause
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Timer(self.pause, connection.close).start()

    def stop(self):
        self.listener.close()


@unittest.skipUnless(E2E_BINARY and DISPATCH, "needs the test build and corvane-dispatch")
class Screens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        scratch = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="corvane-screens-")))
        cls.desktop = cls.enterClassContext(Desktop(scratch / "desktop"))
        data = scratch / "data"
        data.mkdir()
        # Long valid addresses first (the preview shows the first rows), then many invalid values.
        cls.source = data / "long header.csv"
        rows = [f"{i}.{LONG_ADDRESS},+1 555 0100" for i in range(5)]
        rows += [f"not-an-address-{i}," for i in range(SAMPLES)]
        cls.source.write_text(f"{LONG_HEADER},Phone\n" + "\n".join(rows) + "\n", encoding="utf-8")
        cls.output = data / "long header hashed.csv"

    def setUp(self):
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()

    def start(self, **kwargs):
        app = App(self.desktop, E2E_BINARY, log_name=self.id().rsplit(".", 1)[-1], **kwargs)
        self.apps.append(app)
        app.wait_screen("Upload a spreadsheet")
        return app

    def configure(self, app):
        app.choose_file(self.source)
        app.wait_screen("Configure hashing")
        app.wait(lambda: len(app.preview()) == 5, what="the preview")
        self.assertEqual(app.selected("Column to hash"), LONG_HEADER)

    def resize(self, app, width):
        window = app.window()
        self.desktop.run(["xdotool", "windowsize", "--sync", window, str(width), "820"])
        app.wait(lambda: app.page.execute_script("return window.innerWidth") == width,
                 what=f"the page {width} px wide")

    def test_a_long_header_widens_nothing_and_cells_stay_within_140_px(self):
        self.assertEqual(len(LONG_HEADER), 210)
        app = self.start()
        self.configure(app)
        for width in (720, 480):
            with self.subTest(width=width):
                self.resize(app, width)
                layout = app.page.execute_script(LAYOUT)
                scroll_width, client_width = layout["page"]
                self.assertLessEqual(scroll_width, client_width, "the page scrolls sideways")
                self.assertEqual(layout["selects"], [True, True, True], "a selector reaches past its field")
                self.assertEqual(len(layout["cells"]), 4 * 6)
                line = layout["cells"][0]["height"]
                for cell in layout["cells"]:
                    self.assertLessEqual(cell["width"], 140, cell["text"])
                    self.assertEqual(cell["ellipsis"], "ellipsis")
                    self.assertLess(abs(cell["height"] - line), 8, f"{cell['text']} on one line")
                address = next(c for c in layout["cells"] if c["text"] == f"0.{LONG_ADDRESS}")
                self.assertTrue(address["cut"], "a long address is cut")
                # Only where the four columns need more than the panel has does the preview scroll.
                self.assertEqual(layout["previewScrolls"], width < 720)
                app.screenshot(SCREENS, f"screens-1-long-header-{width}")
                app.page.execute_script("document.querySelector('.preview').scrollIntoView({block: 'end'})")
                app.screenshot(SCREENS, f"screens-1-long-header-{width}-preview")
                app.page.execute_script("window.scrollTo(0, 0)")

    def test_the_sample_list_scrolls_by_keyboard(self):
        app = self.start()
        window = app.window()
        self.configure(app)
        summary = app.page.find_element("css selector", ".scan details summary")
        self.assertEqual(summary.text, "Sample invalid values (50+)")
        app.page.execute_script("arguments[0].focus()", summary)
        self.desktop.keys("Return", window=window)
        app.wait(lambda: app.page.execute_script("return document.querySelector('.scan details').open"),
                 what="the samples opened by Return")
        self.desktop.keys("Tab", window=window)
        self.assertEqual(app.wait(lambda: app.page.execute_script(
            "const a = document.activeElement;"
            "return a.classList.contains('sample-list') ? a.getAttribute('aria-label') : null;"),
            5, what="the sample list focused by Tab"), "Sample invalid values")
        scroll_top = "return document.querySelector('.sample-list').scrollTop"
        page_top = "return document.scrollingElement.scrollTop"
        self.assertEqual(app.page.execute_script(scroll_top), 0)
        page_before = app.page.execute_script(page_top)
        self.desktop.keys("Down", window=window)
        after_down = app.wait(lambda: app.page.execute_script(scroll_top), 5, what="the list scrolled by Down")
        self.assertEqual(app.page.execute_script(page_top), page_before, "Down scrolled the page, not the list")
        self.desktop.keys("End", window=window)
        app.wait(lambda: app.page.execute_script(scroll_top) > after_down, 5, what="the list scrolled by End")
        # The web view may glide there; End ends at the last sample.
        app.wait(lambda: app.page.execute_script(
            "const l = document.querySelector('.sample-list'); return l.scrollHeight - l.clientHeight - l.scrollTop <= 1;"),
            5, what="the list at its end")
        app.screenshot(SCREENS, "screens-2-sample-list-by-keyboard")

    def assert_focus_in_panel(self, app, heading):
        app.wait_screen(heading)
        focus = app.wait(lambda: (lambda f: f if f["inPanel"] else None)(app.page.execute_script(FOCUS)), 5,
                         what=f"the focus inside the panel {heading!r}")
        self.assertEqual(focus["on"], f"h2:{heading}")

    def focus_settled(self, app, wanted, seconds=5):
        """What has the focus once it is WANTED, or after SECONDS."""
        deadline = time.monotonic() + seconds
        while True:
            on = app.page.execute_script(FOCUS)["on"]
            if on == wanted or time.monotonic() >= deadline:
                return on
            time.sleep(0.1)

    def test_focus_lands_in_each_new_panel(self):
        stalling = StallingServer()
        self.addCleanup(stalling.stop)
        app = self.start(env={"CORVANE_E2E_UPDATE_PORT": str(stalling.port)})
        app.choose_file(self.source)
        self.assert_focus_in_panel(app, "Configure hashing")
        app.screenshot(SCREENS, "screens-3-focus-configure")

        app.click("Generate hashed CSV")
        save = app.dialog("Save")
        self.assert_focus_in_panel(app, "Processing…")
        self.desktop.keys("Escape", window=save)
        self.assert_focus_in_panel(app, "Configure hashing")

        app.click("Generate hashed CSV")
        app.save_as(self.output)
        self.assert_focus_in_panel(app, "Done")
        app.screenshot(SCREENS, "screens-4-focus-done")

        app.click("Process another file")
        self.assert_focus_in_panel(app, "Upload a spreadsheet")

        # By keyboard this time, as the keyboard user the focus move is for.
        app.page.execute_script("arguments[0].focus()", app.button("Version"))
        self.desktop.keys("Return", window=app.window())
        self.assert_focus_in_panel(app, "Version")
        app.screenshot(SCREENS, "screens-5-focus-version-by-keyboard")
        app.click("Check for updates")
        app.wait(lambda: app.page.execute_script(
            "return document.querySelector('.scan [role=alert]')?.textContent ?? null"), 60,
            what="the failed check's line")
        # The button was disabled while the check ran; the focus is back on it now that it has answered.
        self.assertEqual(self.focus_settled(app, "button:Check for updates"), "button:Check for updates")
        app.screenshot(SCREENS, "screens-6-focus-after-check")

        app.click("Back")
        self.assert_focus_in_panel(app, "Upload a spreadsheet")


if __name__ == "__main__":
    unittest.main()
