"""Without a page folder the app shows its alert and ends once it is dismissed."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import APP, App, check, run

# A copy of the program outside the build tree does not try the source tree's page.
where = tempfile.mkdtemp(prefix="wenmar-bin-")
copy = os.path.join(where, "wenmar")
shutil.copy(APP, copy)
empty = tempfile.mkdtemp(prefix="wenmar-empty-")
app = App(empty, app=copy)
try:
    alert = ""
    end = time.time() + 20
    while time.time() < end and not alert:
        alert = run(["xdotool", "search", "--name", "找不到页面文件"]).split()
        alert = alert[0] if alert else ""
        time.sleep(0.2)
    check(alert != "", "the missing-folder alert is shown")
    check(app.running(), "the app waits for the alert")
    subprocess.run(["xdotool", "windowactivate", "--sync", alert], capture_output=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", alert], capture_output=True)
    subprocess.run(["xdotool", "key", "Return"], capture_output=True)
    check(app.wait_exit(timeout=15) == 0, "the app ends once the alert is dismissed")
finally:
    app.stop()
    shutil.rmtree(where, ignore_errors=True)
    shutil.rmtree(empty, ignore_errors=True)
