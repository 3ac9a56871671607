#!/usr/bin/python3
"""Drives the real window through WebDriver: the page loads from the app scheme, commands and progress
events cross the bridge, foreign navigation is refused (link addresses go to the system's program),
permissions are denied, the window paints, and closing it ends the program with 0 even while a run is
under way. The released executable must refuse to be driven at all.

Run under a display and a session bus, for example:
  xvfb-run -a dbus-run-session -- /usr/bin/python3 window_e2e.py --app build/corvane-e2e \
      --release build/corvane --driver /usr/bin/WebKitWebDriver --out build/shell-e2e
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options

APP_URL = "app://localhost/index.html"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


class Launched:
    """The program under a WebDriver session: the program is ours to wait for, the driver attaches to it."""

    def __init__(self, binary, driver_binary, env, log):
        self.inspector = free_port()
        self.driver_port = free_port()
        self.log = log
        self.app = subprocess.Popen([binary], env=dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector}"),
                                    stdout=log, stderr=subprocess.STDOUT)
        self.driver = None
        self.session = None
        if not wait_for_port(self.inspector, 20):
            return
        self.driver = subprocess.Popen([driver_binary, f"--port={self.driver_port}",
                                        f"--target=127.0.0.1:{self.inspector}"], stdout=log, stderr=subprocess.STDOUT)
        wait_for_port(self.driver_port, 10)

    def connect(self):
        if self.driver is None:
            raise WebDriverException("the program never offered its automation port")
        options = Options()
        options.set_capability("browserName", "Corvane")
        # A session with a program that has gone away would wait for ever.
        def give_up(*_):
            raise WebDriverException("no session within 60 s")
        signal.signal(signal.SIGALRM, give_up)
        signal.alarm(60)
        try:
            self.session = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.driver_port}", options=options)
        finally:
            signal.alarm(0)
        self.session.set_script_timeout(60)
        return self.session

    def stop(self):
        for process in (self.app, self.driver):
            if process and process.poll() is None:
                process.kill()
                process.wait()


def invoke(d, name, args=None):
    """Calls window.corvane.invoke; gives ("ok", value) or ("err", type, text)."""
    return d.execute_async_script(
        """const [name, args, done] = arguments;
        window.corvane.invoke(name, args ?? undefined).then(
            (value) => done(['ok', value]),
            (error) => done(['err', typeof error, String(error)]));""", name, args)


def opener_environment(out):
    """A home of its own whose default program for the four link schemes writes the address to a file."""
    # Under /tmp: the sandbox's bus proxy needs a folder that can hold a socket.
    home = tempfile.mkdtemp(prefix="corvane-e2e-")
    apps = os.path.join(home, "share", "applications")
    config = os.path.join(home, "config")
    os.makedirs(apps)
    os.makedirs(config)
    # WebKit's sandbox puts its bus proxy under the runtime folder.
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(os.path.join(home, "cache"))
    opened = os.path.join(out, "opened.txt")
    if os.path.exists(opened):
        os.remove(opened)
    recorder = os.path.join(home, "record-opened")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> "{opened}"\n')
    os.chmod(recorder, 0o755)
    # The four link schemes, and folders: what a reveal falls back to when no file manager answers.
    types = [f"x-scheme-handler/{s}" for s in ("http", "https", "mailto", "tel")] + ["inode/directory"]
    with open(os.path.join(apps, "corvane-test-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                f"Exec={recorder} %u\nMimeType=" + "".join(f"{t};" for t in types) + "\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{t}=corvane-test-opener.desktop\n" for t in types))
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), XDG_CONFIG_HOME=config,
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime)
    env.pop("BROWSER", None)
    return env, opened


def read_opened(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def write_contacts(path, rows):
    with open(path, "w") as f:
        f.write("email,name\n")
        for i in range(rows):
            f.write(f"user{i}@example.org,Name {i}\n")


def request(input_path, output_path):
    return {"request": {"input_path": input_path, "output_path": output_path, "column": "email",
                        "format": "email", "algorithm": "sha256", "remove_other_columns": False, "sheet": None}}


def test_page_and_commands(d, out):
    check(d.current_url == APP_URL, f"the page is {APP_URL} (got {d.current_url})")
    check(wait_until(lambda: d.execute_script(
        "return document.readyState === 'complete' && typeof window.corvane === 'object'"), 10),
        "window.corvane is there when the page has loaded")
    check(invoke(d, "app_version", {}) == ["ok", "0.1.2"], "app_version answers 0.1.2")
    check(invoke(d, "app_version") == ["ok", "0.1.2"], "a call without arguments sends an empty object")
    check(invoke(d, "no_such_command", {}) == ["err", "string", "Command no_such_command not found"],
          "an unknown name rejects with the message text itself")
    check(invoke(d, "dialog.exec", {}) == ["err", "string", "Command dialog.exec not found"],
          "a name under a service's prefix that the service does not bear is not found")
    check(invoke(d, "cancel_process", {}) == ["ok", None], "cancel_process answers null")
    check(invoke(d, "clear_session", {}) == ["ok", None], "clear_session answers null")
    bad = invoke(d, "inspect_spreadsheet", {"sheet": None})
    check(bad[0] == "err" and bad[2].startswith("invalid args `path` for command `inspect_spreadsheet`"),
          f"an unreadable argument rejects with the argument text ({bad})")
    missing = invoke(d, "event.unlisten", {"event": "process-progress"})
    check(missing[0] == "err" and "`listener`" in missing[2], f"event.unlisten needs its listener ({missing})")


def test_run_with_progress(d, out):
    source = os.path.join(out, "contacts.csv")
    target = os.path.join(out, "contacts-hashed.csv")
    write_contacts(source, 1000)
    if os.path.exists(target):
        os.remove(target)
    d.execute_async_script(
        """const done = arguments[0];
        window.__events = [];
        window.corvane.listen('process-progress', (e) => window.__events.push(e))
            .then((stop) => { window.__stop = stop; done(true); });""")
    answer = invoke(d, "run_process", request(source, target))
    check(answer[0] == "ok", f"run_process resolves ({answer[:3]})")
    if answer[0] == "ok":
        summary = answer[1]
        check(summary["total_rows"] == 1000 and summary["hashed"] == 1000 and summary["blank"] == 0
              and summary["invalid"] == 0 and summary["output_path"] == target
              and summary["output_file_name"] == "contacts-hashed.csv" and summary["cancelled"] is False,
              f"the summary counts the run ({summary})")
    events = wait_until(lambda: (lambda e: e if e and e[-1]["payload"]["processed"] == 1000 else None)(
        d.execute_script("return window.__events")), 5) or d.execute_script("return window.__events")
    processed = [e["payload"]["processed"] for e in events]
    check(processed == [1, 250, 500, 750, 1000], f"progress arrives in order, every event once ({processed})")
    check(all(e["event"] == "process-progress" and e["payload"]["total"] == 1000 for e in events),
          "each event carries its name and the total")
    if os.path.exists(target):
        with open(target) as f:
            lines = f.read().split("\n")
        check(lines[0] == "email,name" and len(lines) == 1002 and lines[-1] == "",
              "the output holds the header and 1000 rows")
        check(lines[1] == hashlib.sha256(b"user0@example.org").hexdigest() + ",Name 0",
              "the first row's value is its SHA-256")
    else:
        check(False, "the output file exists")

    d.execute_async_script("const done = arguments[0]; window.__stop().then(() => done(true));")
    again = invoke(d, "run_process", request(source, os.path.join(out, "again.csv")))
    time.sleep(0.3)
    check(again[0] == "ok" and len(d.execute_script("return window.__events")) == len(events),
          "a dropped listener hears nothing more")

    bad = invoke(d, "run_process", {})
    check(bad[0] == "err" and bad[2].startswith("invalid args `request` for command `run_process`"),
          f"run_process without a request rejects with the argument text ({bad[2] if bad[0] == 'err' else bad})")
    failed = invoke(d, "run_process", request(os.path.join(out, "absent.csv"), os.path.join(out, "never.csv")))
    check(failed[0] == "err" and failed[1] == "string" and not os.path.exists(os.path.join(out, "never.csv")),
          f"a failing run rejects with the pipeline's text and writes nothing ({failed})")


def still_here(d):
    return d.current_url == APP_URL and d.execute_script("return window.__marker === 42")


def test_navigation(d, out, opened_file):
    d.execute_script("window.__marker = 42")
    d.execute_script("location.href = 'https://example.org/'")
    time.sleep(0.7)
    check(still_here(d), "a script's navigation to a foreign address is refused")
    check(read_opened(opened_file) == [], "... and nothing is opened for it")

    d.execute_script("""
        for (const [id, href, target] of arguments[0]) {
            const a = document.createElement('a');
            a.id = id; a.href = href; a.textContent = id; a.style.display = 'block';
            if (target) a.target = target;
            document.body.prepend(a);
        }""", [["plain", "https://example.org/privacy", None], ["blank", "mailto:support@example.org", "_blank"],
               ["file", "file:///etc/hostname", None], ["other", "app://other/index.html", None]])
    d.find_element(By.ID, "plain").click()
    check(wait_until(lambda: "https://example.org/privacy" in read_opened(opened_file), 10),
          f"a plain click on a web link opens the system's program ({read_opened(opened_file)})")
    check(still_here(d), "... and the page stays")
    d.find_element(By.ID, "blank").click()
    check(wait_until(lambda: "mailto:support@example.org" in read_opened(opened_file), 10),
          "a click on a _blank mail link opens the system's program")
    check(still_here(d) and len(d.window_handles) == 1, "... without a second window")
    before = read_opened(opened_file)
    d.find_element(By.ID, "file").click()
    d.find_element(By.ID, "other").click()
    popup = d.execute_script("return window.open('https://example.org/popup') === null")
    time.sleep(0.7)
    check(still_here(d), "file addresses and other hosts do not load")
    check(popup and len(d.window_handles) == 1, "window.open from a script opens no window")
    check(read_opened(opened_file) == before, "... and none of them reaches the system's program")

    denied = d.execute_async_script(
        "const done = arguments[0]; Notification.requestPermission().then(done, (e) => done(String(e)));")
    check(denied == "denied", f"a permission request is denied ({denied})")
    framed = d.execute_script(
        "const f = document.createElement('iframe'); f.src = 'app://localhost/index.html';"
        "document.body.append(f); return true;")
    time.sleep(0.5)
    check(framed and d.execute_script(
        "const f = document.querySelector('iframe'); try { return !f.contentWindow.corvane; }"
        " catch (e) { return true; }"), "a frame gets no bridge")


def x_windows(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return found.stdout.split()


def answer_dialog(main_windows, key):
    """Presses `key` in the message dialog that has appeared beside the main window."""
    dialogs = wait_until(lambda: [w for w in x_windows("^Corvane$") if w not in main_windows], 10)
    if not dialogs:
        return False
    subprocess.run(["xdotool", "windowfocus", "--sync", dialogs[0]], check=False)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=False)
    return True


def test_message_dialogs(d):
    main_windows = x_windows("^Corvane$")
    for key, expected in (("Return", True), ("Escape", False)):
        d.execute_script("window.__confirmed = 'pending';"
                         "window.confirm('Install the update?').then((v) => { window.__confirmed = v; });")
        shown = answer_dialog(main_windows, key)
        answer = wait_until(lambda: (lambda v: v if v != "pending" else None)(
            d.execute_script("return window.__confirmed")), 10)
        check(shown and answer is expected, f"confirm answers {expected} for {key} (dialog shown: {shown}, got {answer})")
    returned = d.execute_script("window.__alerted = false; const r = window.alert('Saved.');"
                                "window.__alerted = true; return r === undefined;")
    check(returned and d.execute_script("return window.__alerted"), "alert returns at once")
    check(answer_dialog(main_windows, "Return"), "alert shows a native message dialog")
    time.sleep(0.5)
    check(wait_until(lambda: len(x_windows("^Corvane$")) == len(main_windows), 5), "the dialog closes on OK")


def file_dialog(d, name, args, keys):
    """Opens a file dialog from the page and types `keys` (xdotool words) into it; gives the call's answer."""
    main_windows = x_windows("^Corvane$")
    d.execute_script("window.__chosen = 'pending'; window.corvane.invoke(arguments[0], arguments[1])"
                     ".then((v) => { window.__chosen = ['ok', v]; }, (e) => { window.__chosen = ['err', String(e)]; });",
                     name, args)
    dialogs = wait_until(lambda: [w for w in x_windows(".") if w not in main_windows and w not in x_windows("^Corvane$")], 10)
    if not dialogs:
        return ["no dialog"]
    subprocess.run(["xdotool", "windowfocus", "--sync", dialogs[-1]], check=False)
    time.sleep(0.5)
    for step in keys:
        if step.startswith("type:"):
            subprocess.run(["xdotool", "type", "--delay", "20", step[5:]], check=False)
        else:
            subprocess.run(["xdotool", "key", "--clearmodifiers", step], check=False)
        time.sleep(0.4)
    return wait_until(lambda: (lambda v: v if v != "pending" else None)(d.execute_script("return window.__chosen")), 10)


def test_file_dialogs(d, out):
    folder = tempfile.mkdtemp(prefix="corvane-dialog-")
    try:
        chosen = os.path.join(folder, "list.csv")
        with open(chosen, "w") as f:
            f.write("email\n")
        filters = [{"name": "Spreadsheets", "extensions": ["csv", "xlsx", "xls", "xlsm"]}]
        answer = file_dialog(d, "dialog.open", {"filters": filters}, ["ctrl+l", "type:" + chosen, "Return"])
        check(answer == ["ok", chosen], f"the open dialog answers the chosen path ({answer})")
        answer = file_dialog(d, "dialog.open", {"filters": filters}, ["Escape"])
        check(answer == ["ok", None], f"a cancelled open dialog answers null ({answer})")
        target = os.path.join(folder, "list-hashed.csv")
        answer = file_dialog(d, "dialog.save", {"defaultPath": target, "filters": [{"name": "CSV", "extensions": ["csv"]}]},
                             ["Return"])
        check(answer == ["ok", target], f"the save dialog answers the default path when accepted ({answer})")

    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_reveal(d, out, opened_file):
    # The test's session bus has no file manager: the file's folder is opened with the default program.
    target = os.path.abspath(os.path.join(out, "contacts-hashed.csv"))
    answer = invoke(d, "opener.reveal", {"paths": [target]})
    # GIO hands a local folder to the program as a path or as a file address.
    folders = {os.path.dirname(target), "file://" + os.path.dirname(target)}
    check(answer == ["ok", None] and wait_until(lambda: any(line.rstrip("/") in folders
                                                            for line in read_opened(opened_file)), 10),
          f"reveal without a file manager opens the folder ({answer}, {read_opened(opened_file)})")

    shown = os.path.join(out, "shown.txt")
    if os.path.exists(shown):
        os.remove(shown)
    manager = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "fake_file_manager.py"), shown],
                               stdout=subprocess.PIPE, text=True)
    try:
        ready = manager.stdout.readline().strip() == "ready"
        answer = invoke(d, "opener.reveal", {"paths": [target]})
        shown_uris = read_opened(shown)
    finally:
        manager.kill()
        manager.wait()
    check(ready and answer == ["ok", None] and shown_uris == ["file://" + target],
          f"reveal asks the file manager to show the file ({answer}, {shown_uris})")

    bad = invoke(d, "opener.reveal", {"paths": []})
    check(bad[0] == "err" and bad[2].startswith("invalid args `paths` for command `opener.reveal`"),
          f"reveal needs a path ({bad})")
    relative = invoke(d, "opener.reveal", {"paths": ["relative.csv"]})
    check(relative[0] == "err" and "relative.csv" in relative[2], f"reveal needs a full path ({relative})")
    refused = invoke(d, "opener.open", {"url": "file:///etc/passwd"})
    check(refused[0] == "err" and "file:///etc/passwd" in refused[2] and
          "file:///etc/passwd" not in read_opened(opened_file), f"opener.open refuses other schemes ({refused})")
    opened = invoke(d, "opener.open", {"url": "tel:+4930123456"})
    check(opened == ["ok", None] and wait_until(lambda: "tel:+4930123456" in read_opened(opened_file), 10),
          "opener.open opens a telephone address")


def test_second_start(args, env, log):
    """Two starts are two independent programs, each with its own window."""
    before = len(x_windows("^Corvane$"))
    first = subprocess.Popen([args.release], env=env, stdout=log, stderr=subprocess.STDOUT)
    second = subprocess.Popen([args.release], env=env, stdout=log, stderr=subprocess.STDOUT)
    both = wait_until(lambda: len(x_windows("^Corvane$")) == before + 2, 20)
    alive = first.poll() is None and second.poll() is None
    for process in (first, second):
        process.kill()
        process.wait()
    check(both and alive, "a second start opens a second window beside the first")


def test_updater_wired(d):
    # The test machine reaches no update server: the check must come back as a failure text of the service.
    answer = invoke(d, "updater.check", {})
    check(answer[0] == "err" and answer[1] == "string" and answer[2] and "not part of this build" not in answer[2],
          f"updater.check reaches the update service ({answer})")
    missing = invoke(d, "updater.install", {})
    check(missing[0] == "err" and missing[2].startswith("invalid args `id` for command `updater.install`"),
          f"updater.install needs the update's id ({missing})")


def test_restart(args, env, log):
    launched = Launched(args.app, args.driver, env, log)
    try:
        d = launched.connect()
        first_pid = launched.app.pid
        first_windows = x_windows("^Corvane$")
        d.execute_script("window.__marker = 42")
        d.execute_script("setTimeout(() => window.corvane.invoke('process.restart', {}), 200); return true;")
        # The same process is replaced: its automation port comes back with the new program's window.
        time.sleep(1.0)
        back = wait_until(lambda: launched.app.poll() is None and wait_for_port(launched.inspector, 1), 20)
        check(back and launched.app.pid == first_pid, "process.restart replaces the program in the same process")
        launched.driver.kill()
        launched.driver.wait()
        launched.driver = subprocess.Popen([args.driver, f"--port={launched.driver_port}",
                                            f"--target=127.0.0.1:{launched.inspector}"], stdout=log,
                                           stderr=subprocess.STDOUT)
        wait_for_port(launched.driver_port, 10)
        again = launched.connect()
        check(invoke(again, "app_version", {}) == ["ok", "0.1.2"], "the restarted program answers through its page")
        fresh = again.execute_script("return window.__marker === undefined")
        windows = x_windows("^Corvane$")
        # X may hand the new connection the old window's id: the page's own state shows the new start.
        check(fresh and len(first_windows) == 1 and len(windows) == 1,
              f"... from a new page in one window (fresh page: {fresh}, windows {first_windows} -> {windows})")
    except WebDriverException as error:
        check(False, f"the restart session ran to its end ({error})")
    finally:
        launched.stop()


def test_screenshot(d, out):
    path = os.path.join(out, "window.png")
    subprocess.run(["import", "-window", "root", path], check=False)
    d.get_screenshot_as_file(os.path.join(out, "page.png"))
    colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True).stdout.strip()
    deviation = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"],
                               capture_output=True, text=True).stdout.strip()
    check(colours.isdigit() and int(colours) > 16 and float(deviation or 0) > 0.02,
          f"the screenshot {path} is not blank ({colours} colours, deviation {deviation})")


def test_close_during_run(launched, d, out):
    big = os.path.join(out, "big.csv")
    write_contacts(big, 400000)
    d.execute_script("window.corvane.invoke('run_process', arguments[0]); return true;",
                     request(big, os.path.join(out, "big-hashed.csv")))
    time.sleep(0.2)
    started = time.monotonic()
    try:
        d.close()
    except WebDriverException:
        pass
    try:
        code = launched.app.wait(timeout=15)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"closing the window during a run ends the program with 0 (got {code}, "
          f"after {time.monotonic() - started:.1f} s)")


def test_release_refuses_automation(args, env, log):
    launched = Launched(args.release, args.driver, env, log)
    refused = True
    try:
        if launched.driver is not None:
            launched.connect()
            refused = False
    except WebDriverException:
        pass
    finally:
        alive = launched.app.poll() is None
        launched.stop()
    check(refused and alive, "the released program cannot be driven, and goes on running")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--release", required=True)
    parser.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    env, opened_file = opener_environment(args.out)
    try:
        return run(args, env, opened_file)
    finally:
        shutil.rmtree(env["HOME"], ignore_errors=True)


def run(args, env, opened_file):
    with open(os.path.join(args.out, "program.log"), "w") as log:
        launched = Launched(args.app, args.driver, env, log)
        try:
            d = launched.connect()
            test_page_and_commands(d, args.out)
            test_run_with_progress(d, args.out)
            test_navigation(d, args.out, opened_file)
            test_message_dialogs(d)
            test_file_dialogs(d, args.out)
            test_updater_wired(d)
            test_reveal(d, args.out, opened_file)
            test_screenshot(d, args.out)
            test_close_during_run(launched, d, args.out)
        except WebDriverException as error:
            check(False, f"the session ran to its end ({error})")
        finally:
            launched.stop()
        test_second_start(args, env, log)
        test_restart(args, env, log)
        test_release_refuses_automation(args, env, log)
    if failures:
        print(f"{len(failures)} check(s) failed; the program's output is in {args.out}/program.log")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
