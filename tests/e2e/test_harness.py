"""The harness on its own, against a tiny GTK program that makes the same requests of the desktop as the
application does: every fake and every user move must work before a flow of the real window relies on it.

Run: /usr/bin/python3 -m unittest discover -s tests/e2e -p 'test_*.py'
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import HERE, SYSTEM_PYTHON, Desktop, HarnessError  # noqa: E402

PROBE = str(HERE / "probe_app.py")
PROBE_NAME = "harness-probe"
# Set by the build once it has the window: the test build that allows automation, and the released one.
E2E_BINARY = os.environ.get("CORVANE_E2E_BINARY")
RELEASE_BINARY = os.environ.get("CORVANE_BINARY")


class HarnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="corvane-harness-")
        cls.desktop = Desktop(Path(cls._tmp.name) / "desktop").__enter__()
        cls.data = Path(cls._tmp.name) / "data with spaces é"
        cls.data.mkdir()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        cls._tmp.cleanup()

    def probe(self, *args):
        return self.desktop.spawn([SYSTEM_PYTHON, PROBE, *args], stdout=subprocess.PIPE, text=True,
                                  log_name="probe")

    def result(self, process):
        out, _ = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0, "the probe failed; see probe.log")
        return out.strip()

    def test_fake_file_manager_records_show_items(self):
        target = self.data / "hashed.csv"
        before = len(self.desktop.file_manager_calls())
        self.assertEqual(self.result(self.probe("reveal", str(target))), "revealed")
        calls = self.desktop.file_manager_calls()[before:]
        self.assertEqual(calls, [{"method": "ShowItems", "uris": [target.as_uri()], "startup_id": "probe-startup"}])

    def test_fake_link_handler_receives_each_scheme(self):
        addresses = ["https://corvane.app/privacy", "http://corvane.app/", "mailto:support@corvane.app",
                     "tel:+441632960000"]
        before = len(self.desktop.opened_addresses())
        self.assertEqual(self.result(self.probe("open-address", *addresses)), "launched")
        # Each launch is a process of its own, so they may finish in any order.
        self.desktop.wait_for(lambda: len(self.desktop.opened_addresses()) - before >= len(addresses),
                              what="every address recorded")
        self.assertCountEqual(self.desktop.opened_addresses()[before:], addresses)

    def test_open_dialog_takes_a_typed_path(self):
        wanted = self.data / "contact list é.csv"
        wanted.write_text("email\n", encoding="utf-8")
        process = self.probe("open")
        window = self.desktop.wait_for_window("^Probe open$", pid=process.pid, process=process)
        self.desktop.answer_file_chooser(window, wanted, PROBE_NAME)
        self.assertEqual(self.result(process), str(wanted))

    def test_save_dialog_and_its_replace_question(self):
        existing = self.data / "existing.csv"
        # A new name that begins an existing one: the name field offers the longer name as a completion,
        # which must not be taken.
        (self.data / "new output.csv.old").write_text("older\n", encoding="utf-8")
        cases = [
            # (typed path, button in the replace question or None, expected answer)
            (self.data / "new output.csv", None, str(self.data / "new output.csv")),
            (existing, "Replace", str(existing)),
            (existing, "Cancel", "cancelled"),
        ]
        for typed, button, expected in cases:
            with self.subTest(typed=typed.name, button=button):
                existing.write_text("old\n", encoding="utf-8")
                process = self.probe("save", "suggested.csv")
                window = self.desktop.wait_for_window("^Probe save$", pid=process.pid, process=process)
                self.desktop.answer_file_chooser(window, typed, PROBE_NAME, save=True)
                if button is not None:
                    self.desktop.click_button(PROBE_NAME, button, within="already exists")
                if button == "Cancel":
                    # Declined: the save dialog stays open, and the user leaves it too.
                    self.desktop.keys("Escape", window=window)
                self.assertEqual(self.result(process), expected)
                self.assertEqual(existing.read_text(encoding="utf-8"), "old\n")

    def test_question_box_buttons(self):
        for button, expected in (("OK", "ok"), ("Cancel", "cancel")):
            with self.subTest(button=button):
                process = self.probe("confirm", "Go on?")
                self.desktop.wait_for_window("^Probe question$", pid=process.pid, process=process)
                self.desktop.click_button(PROBE_NAME, button, within="Go on?")
                self.assertEqual(self.result(process), expected)

    def test_close_request_reaches_the_window(self):
        process = self.probe("window")
        window = self.desktop.wait_for_window("^Probe window$", pid=process.pid, process=process)
        self.desktop.close_window(window)
        self.assertEqual(self.result(process), "closed")

    def test_waiting_for_a_window_fails_at_once_when_the_program_ends(self):
        process = self.desktop.spawn([SYSTEM_PYTHON, "-c", "import sys; sys.exit(3)"])
        with self.assertRaisesRegex(HarnessError, "ended with code 3"):
            self.desktop.wait_for_window("^Corvane$", process=process, timeout=20)

    def test_screenshot_is_the_whole_display(self):
        shot = self.desktop.screenshot(Path(self._tmp.name) / "screen.png")
        kind = subprocess.run(["file", "-b", str(shot)], capture_output=True, text=True, check=True).stdout
        self.assertTrue(kind.startswith("PNG image data, 1280 x 1024,"), kind)

    @unittest.skipUnless(E2E_BINARY, "the build has no test executable with automation yet")
    def test_webdriver_drives_the_test_build(self):
        driver = self.desktop.open_page(E2E_BINARY)
        try:
            self.assertEqual(driver.title, "Corvane")
            self.assertTrue(driver.current_url.endswith("/index.html"), driver.current_url)
            self.assertTrue(self.desktop.find_windows("^Corvane$"))
            # The page's bridge answers a command through the session.
            version = driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "window.corvane.invoke('app_version').then(done, e => done('failed: ' + e));")
            self.assertEqual(version, "0.1.2")
        finally:
            driver.quit()
        self.desktop.wait_for_no_window("^Corvane$")

    @unittest.skipUnless(RELEASE_BINARY and E2E_BINARY, "the build has no window yet")
    def test_released_executable_refuses_automation(self):
        # The released program drops the inspector variables that WebKitWebDriver hands it, so the driver
        # never hears from it and no session comes, however long one waits; the program runs on as usual.
        outcome = {}

        def attempt():
            try:
                outcome["session"] = self.desktop.open_page(RELEASE_BINARY)
            except Exception as error:  # noqa: BLE001 - any refusal will do
                outcome["error"] = error

        thread = threading.Thread(target=attempt, daemon=True)
        thread.start()
        window = self.desktop.wait_for_window("^Corvane$")
        thread.join(10)
        self.assertNotIn("session", outcome, "the released program was driven")
        pid = int(self.desktop.run(["xdotool", "getwindowpid", window]).stdout.strip())
        os.kill(pid, signal.SIGTERM)
        self.desktop.wait_for_no_window("^Corvane$")

if __name__ == "__main__":
    unittest.main()
