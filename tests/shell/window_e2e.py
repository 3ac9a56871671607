#!/usr/bin/python3
"""Drives the real window through WebDriver: the page loads from the app scheme, commands and progress
events cross the bridge, foreign navigation is refused (link addresses go to the system's program),
permissions are denied, the window paints, and closing it ends the program with 0 even while a run is
under way. The released executable must refuse to be driven at all, and offer no inspector whatever its
environment asks.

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
        self.driver_binary = driver_binary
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
    # The four link schemes, and folders: what a reveal falls back to when no file manager answers. Web
    # pages too, so that a page handed on in a folder's place would show.
    types = [f"x-scheme-handler/{s}" for s in ("http", "https", "mailto", "tel")] + ["inode/directory", "text/html"]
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
               ["file", "file:///etc/hostname", None], ["other", "app://other/index.html", None],
               ["userinfo", "https://user:secret@example.org/", None],
               ["attach", "mailto:support@example.org?subject=Hi&ATTACH=/etc/passwd", "_blank"]])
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
    d.find_element(By.ID, "userinfo").click()
    d.find_element(By.ID, "attach").click()
    time.sleep(1.0)
    check(still_here(d) and read_opened(opened_file) == before,
          f"links with user information or attachments are not handed on ({read_opened(opened_file)[len(before):]})")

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
    loaded = d.execute_script("return document.querySelector('iframe').contentWindow.location.href")
    check(loaded == "about:blank", f"... and the app's own page does not load in it ({loaded})")
    d.execute_script("document.querySelector('iframe').remove()")


def test_frames(d):
    """Frames that page script makes without a network load: they hold the message handler, but the shell
    answers no call of theirs, and the page's own calls go on."""
    outcome = d.execute_async_script(
        """const done = arguments[0];
        const blank = document.createElement('iframe');
        document.body.append(blank);
        const srcdoc = document.createElement('iframe');
        srcdoc.srcdoc = '<p>inside the frame</p>';
        document.body.append(srcdoc);
        const call = (frame) => new Promise((resolve) => {
            let post;
            try {
                const handler = frame.contentWindow.webkit.messageHandlers.corvane;
                post = handler.postMessage({ name: 'app_version', args: {} });
            } catch (error) {
                return resolve(['threw', String(error)]);
            }
            post.then((value) => resolve(['ok', value]), (error) => resolve(['err', String(error)]));
            setTimeout(() => resolve(['none']), 3000);
        });
        setTimeout(async () => {
            const answers = [await call(blank), await call(srcdoc)];
            const shown = srcdoc.contentDocument ? srcdoc.contentDocument.documentElement.textContent : null;
            done({ answers, shown, urls: [blank.contentWindow.location.href, srcdoc.contentWindow.location.href] });
        }, 700);""")
    answers = outcome["answers"]
    check(len(answers) == 2 and all(a[0] != "ok" for a in answers) and all("0.1.2" not in str(a) for a in answers),
          f"calls from an about:blank and a srcdoc frame get no answer ({answers})")
    check("inside the frame" not in (outcome["shown"] or ""),
          f"the srcdoc frame does not load ({outcome['shown']!r}, {outcome['urls']})")
    check(invoke(d, "app_version", {}) == ["ok", "0.1.2"], "... while the page's own calls are answered")
    d.execute_script("for (const f of document.querySelectorAll('iframe')) f.remove();")


def test_bounds(d):
    """What a page may send is bounded, and every call is answered."""
    listened = d.execute_async_script(
        """const done = arguments[0];
        (async () => {
            const name = async (n) => window.corvane.invoke('event.listen', { event: 'e'.repeat(n) })
                .then(() => 'ok', (error) => String(error));
            const long = await name(257);
            const longest = await name(256);
            const stops = [];
            let refused = null;
            for (let i = 0; i < 1001 && refused === null; i++) {
                try { stops.push(await window.corvane.listen('bounded', () => {})); }
                catch (error) { refused = String(error); }
            }
            await stops.pop()();
            let again = 'ok';
            try { stops.push(await window.corvane.listen('bounded', () => {})); } catch (error) { again = String(error); }
            done({ held: stops.length, refused, again, long, longest });
        })();""")
    check(listened["long"] == "An event name is at most 256 bytes long; this one has 257"
          and listened["longest"] == "ok",
          f"an event name longer than 256 bytes is refused ({listened['long']}; 256 bytes: {listened['longest']})")
    # The front end holds a listener or two of its own besides the test's.
    held = listened["held"] + 1
    check(995 <= held < 1000 and listened["refused"] ==
          "A page holds at most 1,000 event listeners; drop one before adding another",
          f"the 1,001st listener is refused ({held} of the test's, {1000 - held} of the page's, {listened['refused']})")
    check(listened["again"] == "ok", f"... and one can be added once one is dropped ({listened['again']})")

    deep = "A call's arguments may nest at most 64 levels deep"
    for levels in (100000, 63, 62):
        started = time.monotonic()
        answer = d.execute_async_script(
            """const [n, done] = arguments; let v = 1; for (let i = 0; i < n; i++) v = [v];
            window.corvane.invoke('app_version', { x: v }).then((x) => done(['ok', x]), (e) => done(['err', String(e)]));""",
            levels)
        expected = ["ok", "0.1.2"] if levels == 62 else ["err", deep]
        check(answer == expected and time.monotonic() - started < 10,
              f"arguments nested {levels} deep are answered ({answer}, {time.monotonic() - started:.1f} s)")

    nul = invoke(d, "app\u0000_version", {})
    check(nul == ["err", "string", 'Command "app\\u0000_version" not found'],
          f"a name with a NUL is quoted whole in its not-found text ({nul})")
    lf = invoke(d, "dialog.open\n", {})
    check(lf == ["err", "string", 'Command "dialog.open\\u000a" not found'], f"... and so is one with a line feed ({lf})")

    # A new page starts afresh: no listener of the old one is held, and its calls carry a new token.
    d.execute_script("window.__marker = 7")
    d.refresh()
    ready = wait_until(lambda: d.execute_script(
        "return document.readyState === 'complete' && typeof window.corvane === 'object' && !window.__marker"), 10)
    relisten = d.execute_async_script(
        "const done = arguments[0]; window.corvane.listen('bounded', () => {}).then(() => done('ok'), (e) => done(String(e)));")
    check(ready and invoke(d, "app_version", {}) == ["ok", "0.1.2"] and relisten == "ok",
          f"after a reload the page's calls are answered and it may listen again ({ready}, {relisten})")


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

    # A file where the folder would be is never handed to its own program.
    folder = tempfile.mkdtemp(prefix="corvane-reveal-")
    try:
        page = os.path.join(folder, "page.html")
        with open(page, "w") as f:
            f.write("<p>a page, not a folder</p>\n")
        before = read_opened(opened_file)
        answer = invoke(d, "opener.reveal", {"paths": [os.path.join(page, "out.csv")]})
        time.sleep(1.0)
        check(answer == ["err", "string", f"Cannot show {page}/out.csv: {page} is not a folder"]
              and read_opened(opened_file) == before,
              f"reveal without a file manager opens nothing but a folder ({answer}, {read_opened(opened_file)[len(before):]})")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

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
    opened = invoke(d, "opener.open", {"url": "HTTPS://Example.org:443"})
    check(opened == ["ok", None] and wait_until(lambda: "https://Example.org/" in read_opened(opened_file), 10),
          f"opener.open hands on the address in its normal form ({read_opened(opened_file)[-1:]})")
    before = read_opened(opened_file)
    for url, reason in (("https://example.org/\nx", "control character"), ("https://example.org/\u0000", "control character"),
                        ("https://user:secret@example.org/", "names a user"),
                        ("mailto:support@example.org?Attachment=%2Fetc%2Fpasswd", "attached")):
        refused = invoke(d, "opener.open", {"url": url})
        check(refused[0] == "err" and reason in refused[2], f"opener.open refuses {url!r} ({refused})")
    time.sleep(0.5)
    check(read_opened(opened_file) == before, "... and hands none of them on")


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


def wait_for_port_closed(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                pass
        except OSError:
            return True
        time.sleep(0.05)
    return False


def processes():
    """Every process as {pid: (state, parent pid)}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name in parentheses may hold anything: the fields are counted from its end.
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        found[int(entry)] = (state, int(parent))
    return found


def process_state(pid):
    """What a process carries: its open descriptors, its children that nobody reaped, its argv[0]."""
    descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    zombies = [child for child, (state, parent) in processes().items() if state == "Z" and parent == pid]
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        argv0 = f.read().split(b"\0")[0].decode()
    return descriptors, zombies, argv0


def settled_state(d, pid):
    """The process's state once its page answers and has had a moment to finish loading."""
    invoke(d, "app_version", {})
    time.sleep(1.5)
    return process_state(pid)


def test_restart(args, env, log):
    # Started by a name on PATH that is a link to the program: the name is what a restart keeps.
    links = tempfile.mkdtemp(prefix="corvane-path-")
    os.symlink(os.path.abspath(args.app), os.path.join(links, "corvane-link"))
    launched = Launched("corvane-link", args.driver, dict(env, PATH=links + os.pathsep + env.get("PATH", "")), log)
    try:
        d = launched.connect()
        first_pid = launched.app.pid
        first_windows = x_windows("^Corvane$")
        started = settled_state(d, first_pid)
        check(started[2] == "corvane-link", f"the program runs under the name it was started by ({started[2]})")
        states = []
        for round in (1, 2):
            d.execute_script("window.__marker = 42")
            d.execute_script("setTimeout(() => window.corvane.invoke('process.restart', {}), 200); return true;")
            # The same process is replaced: its automation port goes, and comes back with the new program's window.
            gone = wait_for_port_closed(launched.inspector, 15)
            back = gone and wait_until(lambda: launched.app.poll() is None and wait_for_port(launched.inspector, 1), 20)
            check(back and launched.app.pid == first_pid,
                  f"process.restart {round} replaces the program in the same process")
            launched.driver.kill()
            launched.driver.wait()
            launched.driver = subprocess.Popen([args.driver, f"--port={launched.driver_port}",
                                                f"--target=127.0.0.1:{launched.inspector}"], stdout=log,
                                               stderr=subprocess.STDOUT)
            wait_for_port(launched.driver_port, 10)
            d = launched.connect()
            check(invoke(d, "app_version", {}) == ["ok", "0.1.2"],
                  f"the program restarted {round} times answers through its page")
            fresh = d.execute_script("return window.__marker === undefined")
            windows = x_windows("^Corvane$")
            # X may hand the new connection the old window's id: the page's own state shows the new start.
            check(fresh and len(first_windows) == 1 and len(windows) == 1,
                  f"... from a new page in one window (fresh page: {fresh}, windows {first_windows} -> {windows})")
            states.append(settled_state(d, first_pid))
        descriptors = [started[0]] + [state[0] for state in states]
        check(descriptors[-1] <= descriptors[0],
              f"two restarts carry no descriptors into the new program (open after start, 1st and 2nd restart: {descriptors})")
        zombies = [state[1] for state in states]
        check(not any(zombies), f"no child of the old program is left unreaped ({zombies})")
        names = [state[2] for state in states]
        check(names == ["corvane-link"] * 2, f"the restarted program keeps the name it was started by ({names})")
    except WebDriverException as error:
        check(False, f"the restart session ran to its end ({error})")
    finally:
        launched.stop()
        shutil.rmtree(links, ignore_errors=True)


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


def descendants(pid):
    children = {}
    for child, (_, parent) in processes().items():
        children.setdefault(parent, []).append(child)
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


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


def test_release_offers_no_inspector(args, env, log):
    """The released program ignores what the environment asks of WebKit's inspector: nothing listens on
    either port, so no WebDriver and no browser can reach its page, and its helpers never see the variables."""
    server, http_server = free_port(), free_port()
    app = subprocess.Popen([args.release], env=dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{server}",
                                                   WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{http_server}"),
                           stdout=log, stderr=subprocess.STDOUT)
    try:
        shown = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid),
                                                   "--name", "^Corvane$"], capture_output=True, text=True).stdout.split(), 20)
        # The page has loaded and the web view's helpers run by now; a server would have been listening.
        time.sleep(2.0)
        listening = [port for port in (server, http_server) if wait_for_port(port, 0.5)]
        helpers = descendants(app.pid)
        leaked = []
        for helper in helpers:
            try:
                with open(f"/proc/{helper}/environ", "rb") as f:
                    if b"WEBKIT_INSPECTOR" in f.read():
                        leaked.append(helper)
            except OSError:
                pass
        alive = app.poll() is None
    finally:
        app.kill()
        app.wait()
    check(bool(shown) and alive and not listening,
          f"the released program opens its window and nothing listens on the inspector ports (window {shown}, "
          f"listening {listening})")
    check(helpers and not leaked, f"... and its {len(helpers)} helper processes do not get the variables ({leaked})")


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
            test_frames(d)
            test_bounds(d)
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
        test_release_offers_no_inspector(args, env, log)
    if failures:
        print(f"{len(failures)} check(s) failed; the program's output is in {args.out}/program.log")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
