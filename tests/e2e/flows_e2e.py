"""The whole application in its real window, driven as a user would: clicks on the page through WebDriver,
the GTK file chooser and question boxes answered by keyboard and over the accessibility bus, on a private
desktop of the harness. Each flow leaves a screenshot in CORVANE_E2E_SCREENS.

Run: CORVANE_E2E_BINARY=build/corvane-e2e CORVANE_DISPATCH=build/corvane-dispatch \
     CORVANE_E2E_SCREENS=build/e2e-screens /usr/bin/python3 tests/e2e/flows_e2e.py -v
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from app_session import App  # noqa: E402
from harness import Desktop  # noqa: E402

E2E_BINARY = os.environ.get("CORVANE_E2E_BINARY")
DISPATCH = os.environ.get("CORVANE_DISPATCH")
SCREENS = Path(os.environ.get("CORVANE_E2E_SCREENS", "e2e-screens"))
CORPUS = Path(os.environ.get("CORVANE_CORPUS", Path(__file__).resolve().parents[2] / "../shared/corpus")).resolve()
CANCELLED = "Processing was cancelled. No output file was kept."


def dispatch(*calls):
    """Answers of corvane-dispatch to CALLS (command, args), by id."""
    lines = "".join(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n" for i, (cmd, args) in enumerate(calls))
    out = subprocess.run([DISPATCH], input=lines, capture_output=True, text=True, timeout=120, check=True).stdout
    answers = {}
    for line in out.splitlines():
        message = json.loads(line)
        if "id" in message and message["id"] is not None:
            answers[message["id"]] = message
    return answers


def shown(preview_rows):
    """Preview rows as the table shows them."""
    return [[row["original"] or "—", row["normalized"] or "—", row["status"], row["hash"] or "—"]
            for row in preview_rows]


@unittest.skipUnless(E2E_BINARY and DISPATCH, "needs the test build and corvane-dispatch")
class Flows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="corvane-flows-")
        cls.desktop = Desktop(Path(cls._tmp.name) / "desktop").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        cls._tmp.cleanup()

    def setUp(self):
        self.data = Path(tempfile.mkdtemp(prefix="data ", dir=self._tmp.name))
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()

    def start(self, binary=None, **kwargs):
        app = App(self.desktop, binary or E2E_BINARY, log_name=self.id().rsplit(".", 1)[-1], **kwargs)
        self.apps.append(app)
        app.wait_screen("Upload a spreadsheet")
        return app

    def corpus_copy(self, relative):
        source = CORPUS / relative
        target = self.data / source.name
        shutil.copyfile(source, target)
        return target

    def test_csv_to_done_screen(self):
        source = self.corpus_copy("csv/tika/test-columnar.csv")
        output = self.data / "columnar hashed.csv"
        app = self.start()
        app.choose_file(source)
        app.wait_screen("Configure hashing")
        self.assertIsNone(app.error_text())
        self.assertEqual(app.page.find_element("css selector", ".panel .muted").text, "test-columnar.csv · 11 rows")
        self.assertEqual(app.page.find_elements("xpath", "//label[span='Sheet']"), [], "a CSV has no sheet")
        app.select("Column to hash").select_by_visible_text("Description of the Row")
        app.select("Data format").select_by_visible_text("Generic text")
        app.select("Hashing format").select_by_visible_text("MD5")
        app.wait(lambda: app.scan_line() == "11 will hash · 0 blank · 0 invalid (skipped, left blank)",
                 what="the column check of the chosen column")
        # The preview shows what the command surface previews for the same choices.
        expected = dispatch(("preview_hashes", {"path": str(source), "column": "Description of the Row",
                                                "format": "generic", "algorithm": "md5", "sheet": None}))[0]["ok"]
        self.assertEqual(len(expected), 5)
        self.assertEqual(hashlib.md5(expected[0]["normalized"].encode()).hexdigest(), expected[0]["hash"])
        app.wait(lambda: app.preview() == shown(expected), what="the preview of the chosen column")

        app.click("Generate hashed CSV")
        app.save_as(output)
        app.wait_screen("Done", timeout=60)
        summary = [item.text for item in app.page.find_elements("css selector", ".summary li")]
        self.assertEqual(summary, ["11 rows processed", "11 hashed", "0 blank", "0 invalid (skipped)",
                                   "Saved as columnar hashed.csv"])

        reference = self.data / "reference.csv"
        answers = dispatch(("run_process", {"request": {
            "input_path": str(source), "output_path": str(reference), "column": "Description of the Row",
            "format": "generic", "algorithm": "md5", "remove_other_columns": False, "sheet": None}}))
        self.assertIn("ok", answers[0], answers)
        self.assertEqual(output.read_bytes(), reference.read_bytes())

        before = len(self.desktop.file_manager_calls())
        app.click("Open output folder")
        calls = self.desktop.wait_for(lambda: self.desktop.file_manager_calls()[before:], what="ShowItems")
        self.assertEqual([(c["method"], c["uris"]) for c in calls], [("ShowItems", [output.as_uri()])])
        self.assertIsNone(app.error_text())
        app.screenshot(SCREENS, "1-csv-done")


if __name__ == "__main__":
    unittest.main()
