"""An open modal alert does not hold the app: with the diagnostics alert open, a newer
copy or a termination signal ends it within 2 s."""
import json
import os
import signal
import subprocess
import sys
import time

from harness import App, Page, Reports, check, run

HERE = os.path.dirname(os.path.abspath(__file__))


def python_with_dbus():
    candidates = [sys.executable] + [os.path.join(d, "python3") for d in os.environ.get("PATH", "").split(":")]
    for exe in candidates:
        if os.access(exe, os.X_OK) and subprocess.run(
                [exe, "-c", "import dbus, gi"], capture_output=True).returncode == 0:
            return exe
    raise AssertionError("no python3 with dbus-python and gi")


# A tray host of the test's own, to choose "Diagnostics…" in the status menu.
watcher = subprocess.Popen([python_with_dbus(), os.path.join(HERE, "sni_watcher.py")],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)


def said():
    line = watcher.stdout.readline()
    if not line:
        raise AssertionError("the watcher ended")
    return json.loads(line)


def open_diagnostics(app):
    while "registered" not in said():
        pass
    watcher.stdin.write("dump\n")
    entries = said()["layout"]["children"]
    item = [e for e in entries if e.get("label") == "Diagnostics…"][0]
    watcher.stdin.write("click %d\n" % item["id"])
    said()
    end = time.time() + 15
    while time.time() < end:
        if run(["xdotool", "search", "--pid", str(app.proc.pid), "--name", "Wenmar · 诊断"]).split():
            return
        time.sleep(0.2)
    raise AssertionError("the diagnostics alert did not open")


def exits_within(app, seconds):
    try:
        app.wait_exit(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


reports = Reports()
page = Page(reports, "<script>__report({what: 'loaded'});</script>")
apps = []
try:
    check(said().get("ready"), "the test's tray host runs")

    first = App(page.dir)
    apps.append(first)
    reports.wait(lambda r: r.get("what") == "loaded")
    open_diagnostics(first)
    second = App(page.dir)
    apps.append(second)
    reports.wait(lambda r: r.get("what") == "loaded")
    t = time.time()
    check(exits_within(first, 2.0), "with its alert open, the older copy ends within 2 s of a newer start")
    print("older copy ended %.2f s after the newer one's page loaded" % (time.time() - t))
    check(first.proc.returncode == 0, "normally (exit %r)" % first.proc.returncode)

    open_diagnostics(second)
    second.proc.send_signal(signal.SIGTERM)
    t = time.time()
    check(exits_within(second, 2.0), "with its alert open, SIGTERM ends the app within 2 s")
    print("SIGTERM to exit: %.2f s" % (time.time() - t))
    check(second.proc.returncode == 0, "normally (exit %r)" % second.proc.returncode)
finally:
    for a in apps:
        a.stop()
    watcher.stdin.close()
    try:
        watcher.wait(timeout=10)
    except subprocess.TimeoutExpired:
        watcher.kill()
        watcher.wait()
    page.remove()
    reports.close()
