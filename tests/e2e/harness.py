"""A private desktop for driving the real window: a virtual display, a session bus, a fake file manager
on that bus, a fake handler of web, mail and telephone links, WebDriver sessions on the test build, and
the keyboard, accessibility and window moves that answer native dialogs and close windows as a user would. Everything lives in one scratch folder, and nothing of the
user's own settings, files or default programs is used.

    with Desktop(scratch_dir) as desktop:
        app = desktop.spawn([program])
        window = desktop.wait_for_window("^Corvane$", pid=app.pid)
        ...
        desktop.file_manager_calls()   # [{"method": "ShowItems", "uris": [...], "startup_id": ...}]
        desktop.opened_addresses()     # ["https://...", "mailto:..."]
"""
import json
import os
import select
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

# Debian's interpreter, which has the GObject and accessibility bindings; a python3 earlier on PATH
# (a version manager's, say) may lack them.
SYSTEM_PYTHON = "/usr/bin/python3"
HERE = Path(__file__).resolve().parent
HANDLED_SCHEMES = ("http", "https", "mailto", "tel")
URL_HANDLER_ID = "corvane-test-url-handler.desktop"
# The browser name that the test build reports to WebDriver.
APP_BROWSER_NAME = "Corvane"


class HarnessError(Exception):
    pass


def _read_line(stream, timeout, what):
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise HarnessError(f"{what}: nothing within {timeout} s")
    line = stream.readline()
    if not line:
        raise HarnessError(f"{what}: ended without an answer")
    return line.decode().strip() if isinstance(line, bytes) else line.strip()


def _end_group(process, timeout=5):
    """Ends PROCESS's group: TERM, then KILL for what is still there after TIMEOUT seconds."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            process.poll()
            try:
                os.killpg(process.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            continue
        break
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        pass


class Desktop:
    def __init__(self, scratch, width=1280, height=1024):
        self.scratch = Path(scratch)
        self.size = (width, height)
        self._processes = []
        self._logs = []
        self._drivers = []
        self._webdriver_url = None
        self.env = None

    # --- life cycle -------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        self.scratch.mkdir(parents=True, exist_ok=True)
        home = self.scratch / "home"
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_STATE_HOME": str(home / ".local/state"),
            "XDG_RUNTIME_DIR": str(self.scratch / "runtime"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            Path(env[name]).mkdir(parents=True, exist_ok=True)
        Path(env["XDG_RUNTIME_DIR"]).mkdir(mode=0o700, parents=True, exist_ok=True)
        self.env = env

        # Xvfb picks a free display itself and writes its number to the pipe.
        read_end, write_end = os.pipe()
        self._spawn_logged("xvfb", ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                    f"{self.size[0]}x{self.size[1]}x24"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as display_pipe:
            env["DISPLAY"] = ":" + _read_line(display_pipe, 20, "Xvfb display number")

        bus = self._spawn_logged("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                 stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(bus.stdout, 20, "session bus address")

        self.file_manager_record = self.scratch / "file-manager-calls.jsonl"
        self.file_manager_record.touch()
        manager = self._spawn([SYSTEM_PYTHON, str(HERE / "fake_file_manager.py"), str(self.file_manager_record)],
                              stdout=subprocess.PIPE)
        answer = _read_line(manager.stdout, 20, "fake file manager")
        if answer != "ready":
            raise HarnessError(f"fake file manager: {answer}")

        self.address_record = self.scratch / "opened-addresses.txt"
        self.address_record.touch()
        self._install_url_handler()

    def stop(self):
        for driver in self._drivers:
            try:
                driver.quit()
            except Exception:  # the program may have ended already; the processes go below anyway
                pass
        self._drivers.clear()
        # Each program leads its own process group, which holds what it starts in turn (the program that
        # WebKitWebDriver launches, the web view's helper processes); the whole group goes.
        for process in reversed(self._processes):
            _end_group(process)
        for process in self._processes:
            if process.stdout is not None:
                process.stdout.close()
        self._processes.clear()
        for log in self._logs:
            log.close()
        self._logs.clear()

    def _spawn(self, argv, **kwargs):
        kwargs.setdefault("env", self.env)
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self._processes.append(process)
        return process

    def _spawn_logged(self, name, argv, **kwargs):
        log = open(self.scratch / f"{name}.log", "ab")
        self._logs.append(log)
        kwargs.setdefault("stdout", log)
        return self._spawn(argv, stderr=log, **kwargs)

    def _install_url_handler(self):
        applications = Path(self.env["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        # Exec arguments are quoted by the desktop entry rules: inside double quotes, \ " ` $ are escaped.
        def quoted(text):
            return '"' + "".join("\\" + c if c in '\\"`$' else c for c in text) + '"'
        exec_line = " ".join(quoted(a) for a in (SYSTEM_PYTHON, str(HERE / "record_url.py"),
                                                  str(self.address_record))) + " %u"
        mime = "".join(f"x-scheme-handler/{s};" for s in HANDLED_SCHEMES)
        (applications / URL_HANDLER_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=Test link handler\n"
            f"Exec={exec_line}\nMimeType={mime}\nNoDisplay=true\n", encoding="utf-8")
        defaults = "".join(f"x-scheme-handler/{s}={URL_HANDLER_ID}\n" for s in HANDLED_SCHEMES)
        (Path(self.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\n" + defaults, encoding="utf-8")

    # --- programs ---------------------------------------------------------------------------------

    def spawn(self, argv, log_name=None, **kwargs):
        """Starts a program on this desktop, in the scratch folder unless told otherwise; it is ended
        with the desktop unless it ends first."""
        kwargs.setdefault("cwd", self.scratch)
        if log_name is not None:
            log = open(self.scratch / f"{log_name}.log", "ab")
            self._logs.append(log)
            kwargs.setdefault("stdout", log)
            kwargs.setdefault("stderr", log)
        return self._spawn(argv, **kwargs)

    def run(self, argv, timeout=30, check=True):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout, check=check)

    # --- the page, through WebDriver ---------------------------------------------------------------

    def start_webdriver(self, timeout=20):
        """Starts WebKitWebDriver on this desktop; the programs it starts inherit the desktop."""
        if self._webdriver_url is None:
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                port = probe.getsockname()[1]
            process = self.spawn(["WebKitWebDriver", f"--port={port}"], log_name="webdriver")
            url = f"http://127.0.0.1:{port}"

            def answers():
                if process.poll() is not None:
                    raise HarnessError(f"WebKitWebDriver ended with code {process.returncode}; see webdriver.log")
                try:
                    with urllib.request.urlopen(url + "/status", timeout=2) as response:
                        return response.status == 200
                except OSError:
                    return False

            self.wait_for(answers, timeout, what="WebKitWebDriver answering")
            self._webdriver_url = url
        return self._webdriver_url

    def open_page(self, binary):
        """Starts BINARY (a build that allows automation) through WebDriver and returns the selenium
        session on its page. Quitting the session closes the program."""
        from selenium import webdriver

        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(binary)
        options.set_capability("browserName", APP_BROWSER_NAME)
        driver = webdriver.Remote(command_executor=self.start_webdriver(), options=options)
        self._drivers.append(driver)
        return driver

    # --- windows and input ------------------------------------------------------------------------

    def find_windows(self, name_regex, pid=None):
        argv = ["xdotool", "search", "--all", "--onlyvisible", "--name", name_regex]
        if pid is not None:
            argv[3:3] = ["--pid", str(pid)]
        result = self.run(argv, check=False)
        return [line for line in result.stdout.split() if line]

    def wait_for_window(self, name_regex, pid=None, timeout=30, process=None):
        """The id of a visible window whose title matches; fails early when PROCESS has ended."""
        deadline = time.monotonic() + timeout
        while True:
            windows = self.find_windows(name_regex, pid)
            if windows:
                return windows[-1]
            if process is not None and process.poll() is not None:
                raise HarnessError(f"the program ended with code {process.returncode} before a window "
                                   f"matching {name_regex!r} appeared")
            if time.monotonic() >= deadline:
                raise HarnessError(f"no window matching {name_regex!r} within {timeout} s")
            time.sleep(0.2)

    def wait_for_no_window(self, name_regex, pid=None, timeout=30):
        deadline = time.monotonic() + timeout
        while self.find_windows(name_regex, pid):
            if time.monotonic() >= deadline:
                raise HarnessError(f"a window matching {name_regex!r} is still there after {timeout} s")
            time.sleep(0.2)

    def close_window(self, window):
        """Asks WINDOW to close, as its frame's close button does."""
        result = self.run([SYSTEM_PYTHON, str(HERE / "x11_close.py"), window], check=False)
        if result.returncode != 0:
            raise HarnessError(result.stderr.strip() or "closing the window failed")

    def keys(self, *keys, window=None):
        if window is not None:
            self.focus(window)
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, text, window=None):
        if window is not None:
            self.focus(window)
        self.run(["xdotool", "type", "--clearmodifiers", "--delay", "15", "--", text])

    def focus(self, window):
        # No window manager runs on the virtual display, so the input focus is set directly.
        self.run(["xdotool", "windowfocus", "--sync", window])

    def answer_file_chooser(self, window, path, app_name, save=False, attempts=3):
        """Types PATH into a GTK file chooser of program APP_NAME and confirms, as a user would. An open
        dialog gets its location field with Ctrl+L; a save dialog's name field has the focus already and
        takes a whole path. The open dialog's field completes, inline and selected, a name that begins
        exactly one other; Delete drops that. The field is read back through the accessibility bus
        before Return: a character that xdotool types through a borrowed key can be lost when the
        program has not yet seen the changed key map, and is then typed again."""
        wanted = str(path)
        if not save:
            self.keys("ctrl+l", window=window)
            time.sleep(0.3)
        held = None
        for _ in range(attempts):
            self.keys("ctrl+a", window=window)
            self.type_text(wanted)
            time.sleep(0.3)
            self.keys("Delete")
            held = self.focused_text(app_name)
            if held == wanted:
                self.keys("Return")
                return
        raise HarnessError(f"the file chooser's field holds {held!r} instead of {wanted!r}")

    def focused_text(self, app_name):
        result = self.run([SYSTEM_PYTHON, str(HERE / "atspi_tool.py"), "focused-text", app_name], check=False)
        if result.returncode != 0:
            raise HarnessError(result.stderr.strip())
        return result.stdout

    def click_button(self, app_name, button, within=None, timeout=20):
        """Activates the push button named BUTTON in program APP_NAME through the accessibility bus;
        with WITHIN, only in a window that shows that text."""
        argv = [SYSTEM_PYTHON, str(HERE / "atspi_tool.py"), "click", app_name, button, str(timeout)]
        if within is not None:
            argv.append(within)
        result = self.run(argv, timeout=timeout + 10, check=False)
        if result.returncode != 0:
            raise HarnessError(result.stderr.strip() or f"clicking {button!r} failed")

    def screenshot(self, path):
        self.run(["import", "-window", "root", str(path)])
        return Path(path)

    # --- what the fakes saw -----------------------------------------------------------------------

    def file_manager_calls(self):
        text = self.file_manager_record.read_text(encoding="utf-8")
        return [json.loads(line) for line in text.splitlines() if line]

    def opened_addresses(self):
        return [line for line in self.address_record.read_text(encoding="utf-8").splitlines() if line]

    def wait_for(self, probe, timeout=20, what="the condition"):
        """Polls PROBE until it answers something true, and returns that."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise HarnessError(f"{what} did not happen within {timeout} s")
            time.sleep(0.1)
