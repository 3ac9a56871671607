"""The whole application in its real window, driven as a user would: clicks on the page through WebDriver,
the GTK file chooser and question boxes answered by keyboard and over the accessibility bus, on a private
desktop of the harness. Each flow leaves a screenshot in CORVANE_E2E_SCREENS.

Run: CORVANE_E2E_BINARY=build/corvane-e2e CORVANE_DISPATCH=build/corvane-dispatch \
     CORVANE_E2E_SCREENS=build/e2e-screens CORVANE_E2E_UPDATES=build/e2e-updates \
     /usr/bin/python3 tests/e2e/flows_e2e.py -v
(CORVANE_E2E_UPDATES: the test update server's certificate, key and signing key that the build made.)
"""
import hashlib
import json
import os
import re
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
UPDATES = os.environ.get("CORVANE_E2E_UPDATES")
VERSION = "0.1.2"
NEXT_VERSION = "0.1.3"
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


def dpkg(*args):
    """Runs dpkg with ARGS, waiting while another package tool holds its lock."""
    deadline = time.monotonic() + 120
    while True:
        done = subprocess.run(["dpkg", *args], capture_output=True, text=True, timeout=120)
        if done.returncode == 0:
            return
        if "lock" not in done.stderr or time.monotonic() > deadline:
            raise AssertionError(f"dpkg {' '.join(args)} failed: {done.stderr}")
        time.sleep(2)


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

    def test_sheet_change_resets_the_column(self):
        import openpyxl

        book = openpyxl.Workbook()
        contacts = book.active
        contacts.title = "Contacts"
        for row in (("email", "name"), ("Ann@Example.org", "Ann"), ("", "Nobody"), ("bob@example.org", "Bob")):
            contacts.append(row)
        phones = book.create_sheet("Phones")
        for row in (("phone", "city"), ("+44 20 7946 0000", "London"), ("12", "Nowhere")):
            phones.append(row)
        book.create_sheet("Notes").append(("note",))
        source = self.data / "several sheets.xlsx"
        book.save(source)

        app = self.start()
        app.choose_file(source)
        app.wait_screen("Configure hashing")
        self.assertEqual(app.options("Sheet"), ["Contacts", "Phones", "Notes"])
        self.assertEqual(app.selected("Sheet"), "Contacts")
        self.assertEqual((app.selected("Column to hash"), app.options("Column to hash")), ("email", ["email", "name"]))
        # Choices that a sheet change keeps.
        app.select("Data format").select_by_visible_text("Generic text")
        app.select("Hashing format").select_by_visible_text("MD5")
        checkbox = app.page.find_element("css selector", "label.check input[type=checkbox]")
        checkbox.click()
        app.select("Column to hash").select_by_visible_text("name")

        def follows(sheet, column, format_value):
            preview = dispatch(("preview_hashes", {"path": str(source), "column": column, "format": format_value,
                                                   "algorithm": "md5", "sheet": sheet}))[0]["ok"]
            scan = dispatch(("scan_column", {"path": str(source), "column": column, "format": format_value,
                                             "sheet": sheet}))[0]["ok"]
            line = f"{scan['hashed']} will hash · {scan['blank']} blank · {scan['invalid']} invalid (skipped, left blank)"
            app.wait(lambda: app.preview() == shown(preview) and app.scan_line() == line,
                     what=f"the preview and column check of {sheet}/{column}")
            return preview

        self.assertEqual([row["original"] for row in follows("Contacts", "name", "generic")], ["Ann", "Nobody", "Bob"])
        cases = [
            # (sheet chosen, the column it starts at, its columns, first original value of the preview)
            ("Phones", "phone", ["phone", "city"], "+44 20 7946 0000"),
            ("Contacts", "email", ["email", "name"], "Ann@Example.org"),
        ]
        for sheet, column, columns, first in cases:
            with self.subTest(sheet=sheet):
                app.select("Sheet").select_by_visible_text(sheet)
                app.wait(lambda: app.selected("Sheet") == sheet and app.selected("Column to hash") == column,
                         what=f"the sheet {sheet} with its first column")
                self.assertEqual(app.options("Column to hash"), columns)
                self.assertEqual((app.selected("Data format"), app.selected("Hashing format"), checkbox.is_selected()),
                                 ("Generic text", "MD5", True))
                self.assertEqual(follows(sheet, column, "generic")[0]["original"], first)
                self.assertIsNone(app.error_text())
        app.select("Sheet").select_by_visible_text("Phones")
        app.wait(lambda: app.selected("Column to hash") == "phone", what="the sheet Phones")
        follows("Phones", "phone", "generic")
        app.screenshot(SCREENS, "2-xlsx-sheet-change")

    def big_csv(self, rows=1_000_000):
        path = self.data / "million.csv"
        with open(path, "w", encoding="utf-8") as out:
            out.write("email,name\n")
            out.writelines(f"person.number{i}@example.org,Person {i}\n" for i in range(rows))
        return path

    def start_big_run(self, app, source, output, rows=1_000_000):
        app.choose_file(source)
        app.wait_screen("Configure hashing")
        app.click("Generate hashed CSV")
        app.save_as(output)

        def under_way():
            # The counts carry the locale's digit grouping, if it has any.
            line = app.page.find_element("css selector", ".panel .muted").text
            counts = re.match(r"^([\d,.\u00a0\u202f ]+) / ([\d,.\u00a0\u202f ]+) rows", line)
            if counts is None:
                return None
            processed, total = (int(re.sub(r"\D", "", group)) for group in counts.groups())
            self.assertEqual(total, rows)
            return processed if 0 < processed < total else None
        return app.wait(under_way, what="the run under way")

    def test_cancel_during_a_million_row_run(self):
        source = self.big_csv()
        output = self.data / "million hashed.csv"
        app = self.start()
        self.start_big_run(app, source, output)
        app.click("Cancel")
        app.wait_screen("Configure hashing", timeout=60)
        self.assertEqual(app.error_text(), CANCELLED)
        self.assertFalse(output.exists())
        self.assertEqual(sorted(p.name for p in self.data.iterdir()), ["million.csv"], "nothing else is left")
        # The choices are still there for another run.
        self.assertEqual(app.selected("Column to hash"), "email")
        app.screenshot(SCREENS, "3-cancelled")

    def test_bad_files_show_their_message(self):
        good = self.corpus_copy("csv/csv-spectrum/comma_in_quotes.csv")
        app = self.start()
        for relative in ("encrypted/protected_passtika.xlsx", "encrypted/password.xls",
                         "corrupt/clusterfuzz-testcase-minimized-XLSX2CSVFuzzer-5636439151607808.xlsx"):
            with self.subTest(file=relative):
                bad = self.corpus_copy(relative)
                expected = dispatch(("inspect_spreadsheet", {"path": str(bad), "sheet": None}))[0]
                self.assertIn("err", expected)
                app.choose_file(bad)
                app.wait(lambda: app.error_text() == expected["err"], what=f"the message {expected['err']!r}")
                self.assertEqual(app.heading(), "Upload a spreadsheet")
                self.assertTrue(app.button("Choose file").is_enabled())
                app.screenshot(SCREENS, "4-bad-file-" + bad.stem)
        # After a refusal the user goes on with another file; the message goes with the new choice.
        app.choose_file(good)
        app.wait_screen("Configure hashing")
        self.assertIsNone(app.error_text())

    def test_declined_replacement_keeps_the_old_file(self):
        source = self.corpus_copy("csv/csv-spectrum/comma_in_quotes.csv")
        output = self.data / "kept.csv"
        output.write_bytes(b"old output\n")
        app = self.start()
        app.choose_file(source)
        app.wait_screen("Configure hashing")
        app.select("Column to hash").select_by_visible_text("city")

        app.click("Generate hashed CSV")
        app.save_as(output)
        app.desktop.click_button(app.name, "Cancel", within="already exists")
        # Declined: the save dialog is still open; the user leaves it.
        app.desktop.keys("Escape", window=app.dialog("Save"))
        app.wait_screen("Configure hashing")
        self.assertIsNone(app.error_text())
        self.assertEqual(app.selected("Column to hash"), "city")
        self.assertEqual(output.read_bytes(), b"old output\n")
        app.screenshot(SCREENS, "5-replace-declined")

        app.click("Generate hashed CSV")
        app.save_as(output)
        app.desktop.click_button(app.name, "Replace", within="already exists")
        app.wait_screen("Done")
        reference = self.data / "reference.csv"
        dispatch(("run_process", {"request": {
            "input_path": str(source), "output_path": str(reference), "column": "city", "format": "email",
            "algorithm": "sha256", "remove_other_columns": False, "sheet": None}}))
        self.assertEqual(output.read_bytes(), reference.read_bytes())

    def test_privacy_links_go_to_the_system(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys

        app = self.start()
        start_url = app.page.current_url
        app.page.execute_script("window.__marker = 42")
        web = app.page.find_element("css selector", ".privacy a[href^='https:']")
        mail = app.page.find_element("css selector", ".privacy a[href^='mailto:']")
        self.assertEqual((web.text, mail.text), ("corvane.app", "support@corvane.app"))
        moves = [
            ("plain click", lambda: web.click(), "https://corvane.app"),
            ("Ctrl+click", lambda: ActionChains(app.page).key_down(Keys.CONTROL).click(web).key_up(Keys.CONTROL)
             .perform(), "https://corvane.app"),
            ("plain click on the mail link", lambda: mail.click(), "mailto:support@corvane.app"),
        ]
        for what, move, address in moves:
            with self.subTest(move=what):
                before = len(self.desktop.opened_addresses())
                move()
                opened = self.desktop.wait_for(lambda: self.desktop.opened_addresses()[before:],
                                               what="the link handler started")
                self.assertEqual([a.rstrip("/") for a in opened], [address])
                time.sleep(0.5)
                self.assertEqual(app.page.current_url, start_url)
                self.assertEqual(app.page.execute_script("return window.__marker"), 42, "the page was not reloaded")
                self.assertEqual(len(app.page.window_handles), 1)
        app.screenshot(SCREENS, "7-links")

    def test_closing_during_a_run_ends_at_once(self):
        # Rows enough that the run is still under way when the close arrives, even on a loaded machine.
        source = self.big_csv(rows=3_000_000)
        output = self.data / "million hashed.csv"
        app = self.start()
        self.start_big_run(app, source, output, rows=3_000_000)
        app.desktop.close_window(app.window())
        self.assertEqual(app.process.wait(10), 0)
        # Not waited for: an unfinished output goes with the program, so the folder holds the input and at
        # most a whole output (a fast machine may end the run before the close arrives), never a part.
        names = sorted(p.name for p in self.data.iterdir())
        if output.name in names:
            self.assertEqual(output.read_bytes().count(b"\n"), 3_000_001)
        self.assertEqual([name for name in names if name != output.name], [source.name])

    def tab_walk(self, app, window):
        """Tabs from the top of the page through every control once; answers the controls in the page's
        order and the ones the focus reached, in its order."""
        expected = app.page.execute_script(DESCRIBE + """
            return [...document.querySelectorAll('a[href], button, select, input, textarea, summary')]
                .filter((e) => !e.disabled && e.getClientRects().length > 0).map(describe);""")
        reached = []
        for _ in expected:
            self.desktop.keys("Tab", window=window)
            reached.append(app.wait(lambda: app.page.execute_script(
                DESCRIBE + "return document.activeElement === document.body ? null : describe(document.activeElement);"),
                5, what="a control with the focus"))
        # The focus goes round the page: the walk starts wherever the focus was left, so it is compared
        # as a round from the first control.
        if reached and reached[0] in expected:
            start = expected.index(reached[0])
            reached = reached[len(expected) - start:] + reached[:len(expected) - start]
        return expected, reached

    def press_on(self, app, window, description, key):
        """Tabs to the control DESCRIPTION and presses KEY on it, as a keyboard user does."""
        for _ in range(30):
            self.desktop.keys("Tab", window=window)
            if app.page.execute_script(DESCRIBE + "return describe(document.activeElement);") == description:
                self.desktop.keys(key, window=window)
                return
        self.fail(f"Tab never reached {description}")

    def test_keyboard_walk(self):
        source = self.corpus_copy("csv/csv-spectrum/comma_in_quotes.csv")
        output = self.data / "keyboard.csv"
        app = self.start()
        window = app.window()
        screens = []

        def walk(name):
            expected, reached = self.tab_walk(app, window)
            screens.append((name, expected))
            self.assertEqual(reached, expected, f"Tab order on {name}")

        walk("upload")
        self.assertEqual(screens[-1][1], ["button:Version", "a:corvane.app", "a:support@corvane.app",
                                          "button:Choose file"])
        before = len(self.desktop.opened_addresses())
        self.press_on(app, window, "a:corvane.app", "Return")
        self.assertEqual([a.rstrip("/") for a in self.desktop.wait_for(
            lambda: self.desktop.opened_addresses()[before:], what="the link followed by Enter")],
            ["https://corvane.app"])
        self.press_on(app, window, "button:Choose file", "Return")
        self.desktop.answer_file_chooser(app.dialog("Open"), source, app.name)
        app.wait_screen("Configure hashing")
        app.wait(lambda: app.preview(), what="the preview")
        walk("configure")
        self.assertEqual(screens[-1][1], [
            "button:Version", "a:corvane.app", "a:support@corvane.app", "select:Column to hash",
            "select:Data format", "select:Hashing format", "input:Remove all other columns from output",
            "summary:Sample invalid values (1)", "button:Choose another file", "button:Generate hashed CSV"])
        self.press_on(app, window, "summary:Sample invalid values (1)", "Return")
        app.wait(lambda: app.page.find_element("css selector", ".scan details").get_attribute("open") is not None,
                 what="the samples opened by Enter")
        self.press_on(app, window, "input:Remove all other columns from output", "space")
        app.wait(lambda: app.page.find_element("css selector", "label.check input").is_selected(),
                 what="the check box ticked by Space")
        # A selector moves to the next option with the arrow key, as the keyboard user picks one.
        self.press_on(app, window, "select:Column to hash", "Down")
        app.wait(lambda: app.selected("Column to hash") == "last", what="the next column chosen by the arrow key")
        self.press_on(app, window, "button:Generate hashed CSV", "Return")
        app.save_as(output)
        app.wait_screen("Done")
        self.assertEqual(output.read_text(encoding="utf-8").splitlines()[0], "last")
        walk("done")
        self.assertEqual(screens[-1][1], ["button:Version", "a:corvane.app", "a:support@corvane.app",
                                          "button:Open output folder", "button:Process another file"])
        before = len(self.desktop.file_manager_calls())
        self.press_on(app, window, "button:Open output folder", "Return")
        self.desktop.wait_for(lambda: self.desktop.file_manager_calls()[before:], what="ShowItems by Enter")
        self.press_on(app, window, "button:Version", "space")
        app.wait(lambda: app.button("Back"), what="the version panel by Space")
        walk("version panel")
        self.assertEqual(screens[-1][1], ["button:Version", "a:corvane.app", "a:support@corvane.app",
                                          "button:Check for updates", "button:Back"])
        app.screenshot(SCREENS, "9-keyboard-version-panel")
        self.press_on(app, window, "button:Back", "Return")
        app.wait_screen("Upload a spreadsheet")

    @unittest.skipUnless(UPDATES, "the build has no test update server keys")
    def test_updates(self):
        server = UpdateServer(UPDATES)
        self.addCleanup(server.stop)
        built = Path(E2E_BINARY).resolve().read_bytes()
        # The next release: the same program with another version in it.
        newer = built.replace(VERSION.encode(), NEXT_VERSION.encode())
        self.assertEqual(built.count(VERSION.encode()), newer.count(NEXT_VERSION.encode()))
        executable = self.data / "corvane-e2e"
        env = {"CORVANE_E2E_UPDATE_PORT": str(server.port)}

        def install_copy():
            executable.write_bytes(built)
            executable.chmod(0o755)

        def panel(app, version=VERSION):
            app.click("Version")
            app.wait(lambda: app.page.find_element("css selector", ".scan").text.startswith(
                f"App version: {version}"), what=f"the version panel showing {version}")

        def status(app):
            found = app.page.find_elements("css selector", ".scan .muted")
            return found[0].text if found else None

        def start_silently(binary=executable, asks=True):
            """Starts BINARY, whose check at start (if it ASKS the server) must show no question box."""
            app = self.start(binary, env=env)
            if asks:
                self.desktop.wait_for(lambda: server.requests.count("/updates/latest.json") >= 1,
                                      what="the start's check")
            time.sleep(1.0)
            self.assertEqual(self.desktop.find_windows("^Corvane$", pid=app.process.pid), [app.window()],
                             "no question box at start")
            return app

        def install_from_panel():
            """Starts the copy, declines the question box and installs from the panel instead."""
            app = self.start(executable, env=env)
            self.desktop.click_button(app.name, "Cancel", within=f"Update available: {NEXT_VERSION}")
            panel(app)
            app.click("Check for updates")
            app.wait(lambda: status(app) == f"Update available: {NEXT_VERSION}", what="the update offered")
            app.click("Install update")
            return app

        def refused_in_panel(app, message, screen):
            """The panel's check or installation ends with MESSAGE; nothing is replaced or left behind."""
            app.wait(lambda: status(app) == f"Update check failed: {message}", 60, what="the refusal")
            self.assertEqual(app.page.find_element("css selector", ".scan .muted").get_attribute("role"), "alert")
            app.screenshot(SCREENS, screen)
            self.assertEqual(executable.read_bytes(), built)
            self.assertEqual(sorted(p.name for p in self.data.iterdir()), ["corvane-e2e"], "nothing left beside it")
            self.assertIsNone(app.process.poll())
            self.assertTrue(app.button("Check for updates").is_enabled())

        with self.subTest(case="no update"):
            install_copy()
            server.publish(VERSION, "Same again.", newer, sign=newer)
            app = start_silently()
            panel(app)
            app.click("Check for updates")
            app.wait(lambda: status(app) == "You’re on the latest version.", what="the latest version line")
            app.stop()

        with self.subTest(case="declined at start, installed from the panel"):
            install_copy()
            server.publish(NEXT_VERSION, "  Faster hashing.\n", newer, sign=newer)
            app = self.start(executable, env=env)
            self.desktop.click_button(app.name, "Cancel", within=f"Update available: {NEXT_VERSION}")
            self.desktop.wait_for(lambda: self.desktop.find_windows("^Corvane$", pid=app.process.pid) == [app.window()],
                                  what="the question box gone")
            self.assertNotIn("/corvane-next", server.requests, "declined: nothing downloaded")
            self.assertEqual(executable.read_bytes(), built)
            panel(app)
            app.click("Check for updates")
            app.wait(lambda: status(app) == f"Update available: {NEXT_VERSION} — Faster hashing.",
                     what="the update offered")
            app.screenshot(SCREENS, "6-update-available")
            pid = app.process.pid
            app.click("Install update")
            # The program replaces itself in the same process; the page comes back from the new version.
            self.desktop.wait_for(lambda: executable.read_bytes() == newer, 60, what="the executable replaced")
            time.sleep(1.0)
            app.attach()
            self.assertEqual(app.process.pid, pid)
            self.assertEqual(app.invoke("app_version"), ["ok", NEXT_VERSION])
            # The copy's own update check still compares with the old number, which the compiler wrote
            # into the updater's code rather than as text, so the new start offers the same release again.
            self.desktop.click_button(app.name, "Cancel", within=f"Update available: {NEXT_VERSION}")
            panel(app, NEXT_VERSION)
            app.screenshot(SCREENS, "6-update-installed")
            app.stop()

        with self.subTest(case="tampered signature"):
            install_copy()
            # Signed for other bytes than the ones served.
            server.publish(NEXT_VERSION, None, newer, sign=built)
            app = install_from_panel()
            refused_in_panel(app, "The update's signature does not match the downloaded file.", "6-update-refused")
            self.assertIn("/corvane-next", server.requests, "the file was fetched and then refused")
            app.stop()

        with self.subTest(case="an older signed file offered as newer"):
            install_copy()
            # This very build, signed as what it is, 0.1.2, and offered as 0.1.3.
            server.publish(NEXT_VERSION, "Faster hashing.", built, sign=built, signed_version=VERSION)
            app = start_silently()
            panel(app)
            app.click("Check for updates")
            refused_in_panel(app, f"The update's signature is for version {VERSION}, not for the version "
                             f"{NEXT_VERSION} that the update server offers.", "6-update-downgrade-refused")
            self.assertNotIn("/corvane-next", server.requests, "refused before the download")
            app.stop()

        with self.subTest(case="a download too slow to finish"):
            install_copy()
            server.publish(NEXT_VERSION, None, newer, sign=newer, rate=1024)
            app = install_from_panel()
            app.wait(lambda: (status(app) or "").startswith("Update check failed: "), 60, what="the download ended")
            self.assertRegex(status(app), r"^Update check failed: The update downloaded too slowly "
                             r"\(\d+ bytes in \d+ seconds, below 4 KiB/s\)\.$")
            refused_in_panel(app, status(app)[len("Update check failed: "):], "6-update-too-slow")
            self.assertIn("/corvane-next", server.requests)
            app.stop()

        with self.subTest(case="a copy that dpkg installed"):
            if os.geteuid() != 0:
                self.skipTest("installing a package needs root")
            installed = self.install_probe_package(built)
            server.publish(NEXT_VERSION, "Faster hashing.", newer, sign=newer)
            # Its check fails before it asks anything.
            app = start_silently(installed, asks=False)
            panel(app)
            app.click("Check for updates")
            app.wait(lambda: status(app) == "Update check failed: This copy of Corvane was installed system-wide. "
                     "Update it with your package manager.", what="the system-wide refusal")
            app.screenshot(SCREENS, "6-update-system-wide")
            self.assertEqual(server.requests, [], "a system-wide copy asks the update server nothing")
            self.assertEqual(installed.read_bytes(), built)
            self.assertEqual(sorted(p.name for p in installed.parent.iterdir()), ["corvane-e2e"])
            app.stop()

    def install_probe_package(self, built):
        """Installs a throwaway package holding a copy of the test build; it is purged when the test ends."""
        scratch = Path(tempfile.mkdtemp(prefix="probe package ", dir=self._tmp.name))
        tree = scratch / "tree"
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "DEBIAN" / "control").write_text(
            "Package: corvane-e2e-probe\nVersion: 0.1.2\nArchitecture: all\n"
            "Maintainer: Corvane tests <support@corvane.app>\n"
            "Description: throwaway copy of the test build\n for the update tests; removed by them\n")
        target = tree / "opt" / "corvane-e2e-probe" / "corvane-e2e"
        target.parent.mkdir(parents=True)
        target.write_bytes(built)
        target.chmod(0o755)
        package = scratch / "corvane-e2e-probe.deb"
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(package)],
                       check=True, capture_output=True, timeout=120)
        self.addCleanup(dpkg, "--purge", "corvane-e2e-probe")
        dpkg("--install", str(package))
        return Path("/opt/corvane-e2e-probe/corvane-e2e")


class UpdateServer:
    """The release server on 127.0.0.1 with the test build's certificate; it signs with the test key."""

    def __init__(self, keys):
        import http.server
        import ssl
        import threading

        self.keys = Path(keys)
        self.files = {}
        self.requests = []
        self.rate = None  # bytes a second for the release file; None: at once
        self.stopped = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                body = server.files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                rate = server.rate if self.path == "/corvane-next" else None
                if not rate:
                    self.wfile.write(body or b"")
                    return
                # A tenth of the rate every tenth of a second, until the client hangs up.
                piece = max(rate // 10, 1)
                try:
                    for start in range(0, len(body), piece):
                        if server.stopped.wait(0.1):
                            return
                        self.wfile.write(body[start:start + piece])
                        self.wfile.flush()
                except (OSError, ssl.SSLError):
                    return

            def log_message(self, *_):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.keys / "server.pem", self.keys / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, version, notes, served, sign, signed_version=None, rate=None):
        """Offers VERSION with NOTES; SERVED is the file sent (at RATE bytes a second, if given), SIGN the
        bytes signed, as a release is signed: its trusted comment names SIGNED_VERSION (by default VERSION)."""
        self.rate = rate
        with tempfile.TemporaryDirectory() as scratch:
            signed = Path(scratch) / "corvane"
            signed.write_bytes(sign)
            comment = f"timestamp:{int(time.time())} file:corvane version:{signed_version or version}"
            subprocess.run(["minisign", "-S", "-s", str(self.keys / "minisign.key"), "-m", str(signed),
                            "-t", comment], check=True, capture_output=True, timeout=30)
            signature = (Path(scratch) / "corvane.minisig").read_text(encoding="utf-8")
        self.files = {
            "/updates/latest.json": json.dumps({
                "version": version, "notes": notes, "pub_date": "2027-01-05T10:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"https://127.0.0.1:{self.port}/corvane-next",
                                               "signature": signature}}}).encode(),
            "/corvane-next": served,
        }
        self.requests.clear()

    def stop(self):
        self.stopped.set()
        self.httpd.shutdown()
        self.httpd.server_close()


# A control as a keyboard user meets it: its kind and its visible name (a field's caption for the
# selectors and the check box).
DESCRIBE = """
const describe = (e) => {
    const caption = e.closest('label')?.querySelector('span')?.textContent;
    const name = (e.tagName === 'SELECT' || e.tagName === 'INPUT') ? caption : e.textContent;
    return e.tagName.toLowerCase() + ':' + (name || '').trim();
};
"""


if __name__ == "__main__":
    unittest.main()
