"""The test build of the application on a harness desktop, started by the test itself (so that its process,
exit code and accessibility name are known) and driven through WebKitWebDriver attached to it; plus the
page moves the flows share: waiting for a screen, clicking a button by its text, choosing a file.
"""
import signal
import socket
import time
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from harness import APP_BROWSER_NAME, HarnessError


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _wait_for_port(port, seconds, process=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.1)
    return False


class App:
    """One start of BINARY on DESKTOP with a WebDriver session on its page."""

    def __init__(self, desktop, binary, log_name="app", env=None):
        self.desktop = desktop
        self.binary = Path(binary).resolve()
        # GTK names the program after its executable on the accessibility bus.
        self.name = self.binary.name
        self.inspector = _free_port()
        extra = dict(env or {}, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector}")
        self.process = desktop.spawn([str(self.binary)], log_name=log_name, env=dict(desktop.env, **extra))
        self.driver_process = None
        self.page = None
        self._log_name = log_name
        self.attach()

    def attach(self, timeout=30):
        """(Re)connects WebDriver to the program's automation port: also after the program replaced
        itself in the same process."""
        if self.driver_process is not None and self.driver_process.poll() is None:
            self.driver_process.kill()
            self.driver_process.wait()
        if not _wait_for_port(self.inspector, timeout, self.process):
            raise HarnessError(f"{self.binary.name} offered no automation port (exit code {self.process.poll()})")
        port = _free_port()
        self.driver_process = self.desktop.spawn(
            ["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{self.inspector}"],
            log_name=self._log_name + "-webdriver")
        if not _wait_for_port(port, 10, self.driver_process):
            raise HarnessError("WebKitWebDriver did not answer")
        options = webdriver.WebKitGTKOptions()
        options.set_capability("browserName", APP_BROWSER_NAME)

        def give_up(*_):
            raise HarnessError(f"no WebDriver session within {timeout} s")

        previous = signal.signal(signal.SIGALRM, give_up)
        signal.alarm(timeout)
        try:
            self.page = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)
        self.page.set_script_timeout(60)
        self.desktop.wait_for(lambda: self.page.execute_script(
            "return document.readyState === 'complete' && !!document.querySelector('.app')"),
            20, what="the page showing its frame")
        return self.page

    def window(self):
        return self.desktop.wait_for_window("^Corvane$", pid=self.process.pid, process=self.process)

    def stop(self):
        for process in (self.process, self.driver_process):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()

    # --- the page -----------------------------------------------------------------------------------

    def wait(self, probe, timeout=30, what="the page"):
        def guarded():
            try:
                return probe()
            except (NoSuchElementException, StaleElementReferenceException):
                return None
        return self.desktop.wait_for(guarded, timeout, what=what)

    def heading(self):
        """The current screen's second-level heading."""
        found = self.page.find_elements(By.CSS_SELECTOR, ".panel h2")
        return found[0].text if found else None

    def wait_screen(self, heading, timeout=30):
        self.wait(lambda: self.heading() == heading, timeout, what=f"the screen {heading!r}")

    def button(self, text):
        for candidate in self.page.find_elements(By.TAG_NAME, "button"):
            if candidate.text == text:
                return candidate
        raise NoSuchElementException(f"no button {text!r}")

    def click(self, text, timeout=20):
        button = self.wait(lambda: (lambda b: b if b.is_enabled() else None)(self.button(text)), timeout,
                           what=f"the button {text!r} enabled")
        button.click()

    def error_text(self):
        boxes = self.page.find_elements(By.CSS_SELECTOR, ".error[role=alert]")
        return boxes[0].text if boxes else None

    def select(self, caption):
        """The selector whose field caption is CAPTION."""
        for field in self.page.find_elements(By.CSS_SELECTOR, "label.field"):
            spans = field.find_elements(By.TAG_NAME, "span")
            if spans and spans[0].text == caption:
                return Select(field.find_element(By.TAG_NAME, "select"))
        raise NoSuchElementException(f"no selector {caption!r}")

    def options(self, caption):
        return [option.text for option in self.select(caption).options]

    def selected(self, caption):
        return self.select(caption).first_selected_option.text

    def scan_line(self):
        found = self.page.find_elements(By.CSS_SELECTOR, ".scan .muted")
        return found[0].text if found else None

    def preview(self):
        """The preview table's body rows, each a list of its cells' texts."""
        rows = self.page.find_elements(By.CSS_SELECTOR, ".preview tbody tr")
        # textContent: rows scrolled out of the view have no rendered text.
        return [[cell.get_attribute("textContent") for cell in row.find_elements(By.TAG_NAME, "td")] for row in rows]

    def invoke(self, name, args=None):
        return self.page.execute_async_script(
            """const [name, args, done] = arguments;
            window.corvane.invoke(name, args ?? {}).then((v) => done(['ok', v]), (e) => done(['err', String(e)]));""",
            name, args)

    # --- native dialogs -----------------------------------------------------------------------------

    def dialog(self, title, timeout=30):
        return self.desktop.wait_for_window(f"^{title}$", pid=self.process.pid, timeout=timeout,
                                            process=self.process)

    def choose_file(self, path):
        """"Choose file", then the open dialog answered with PATH by keyboard."""
        self.click("Choose file")
        self.desktop.answer_file_chooser(self.dialog("Open"), path, self.name)

    def save_as(self, path):
        """Answers the save dialog with PATH by keyboard."""
        self.desktop.answer_file_chooser(self.dialog("Save"), path, self.name, save=True)

    def screenshot(self, folder, name):
        Path(folder).mkdir(parents=True, exist_ok=True)
        # The display shows the page once the web process has painted the last change: two frames and a
        # moment for the compositor.
        self.page.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        time.sleep(1.0)
        return self.desktop.screenshot(Path(folder) / f"{name}.png")
