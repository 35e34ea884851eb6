"""Without a compositing manager the float scene is not entered: the app stays in the
ordinary window and says once, in an alert, that the transparent scene needs one. When
a compositor starts, float works; when it stops, she goes back to the ordinary window."""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if os.environ.get("WENMAR_COMPOSITOR") != "none":
    # A session of its own, started without the compositor.
    env = dict(os.environ, WENMAR_COMPOSITOR="none")
    sys.exit(subprocess.call([os.path.join(HERE, "..", "harness", "session"), sys.executable,
                              os.path.abspath(__file__)] + sys.argv[1:], env=env))

from harness import App, Page, Reports, check, depth, run, title  # noqa: E402

ALERT = "桌面悬浮需要窗口合成器"

reports = Reports()
page = Page(reports, """
<script>
__report({what:'loaded', float: window.__KIVO_FLOAT || 0});
setInterval(function(){
  fetch('%s/cmd').then(function(r){ return r.json(); }).then(function(c){
    if (c.cmd) __post('float', c); });
}, 100);
</script>""" % reports.url)

config = os.path.join(os.environ["XDG_CONFIG_HOME"], "wenmar")
os.makedirs(config, exist_ok=True)
with open(os.path.join(config, "defaults.json"), "w") as f:
    json.dump({"sceneMode": "float"}, f)


def alerts():
    return run(["xdotool", "search", "--name", ALERT]).split()


def shown(app):
    """Her window: (ordinary, depth)."""
    wins = [w for w in app.windows() if not title(w) == ALERT]
    return [(title(w).startswith("Wenmar · "), depth(w)) for w in wins]


def loaded(timeout=20):
    return reports.wait(lambda r: r.get("what") == "loaded", timeout=timeout)


def quiet(seconds):
    try:
        reports.wait(lambda r: r.get("what") == "loaded", timeout=seconds)
        return False
    except AssertionError:
        return True


app = App(page.dir)
compositor = None
try:
    r = loaded()
    check(r["float"] == 0, "with float stored, the page runs in an ordinary scene")
    end = time.time() + 15
    while time.time() < end and not alerts():
        time.sleep(0.2)
    found = alerts()
    check(len(found) == 1, "the user is told in an alert that the transparent scene needs a compositor")
    check(shown(app) and all(o and d == 24 for o, d in shown(app)), "her window is the ordinary one %r" % shown(app))
    subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], capture_output=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], capture_output=True)
    subprocess.run(["xdotool", "key", "Return"], capture_output=True)
    end = time.time() + 10
    while time.time() < end and alerts():
        time.sleep(0.2)
    check(not alerts(), "the alert closes with its button")

    reports.commands.put({"cmd": "scene", "v": "float"})
    check(quiet(3.0), "choosing float again is refused")
    check(not alerts(), "without telling a second time")

    compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    reports.commands.put({"cmd": "scene", "v": "float"})
    r = loaded()
    check(r["float"] == 1, "with a compositor started, choosing float works")
    app.wait_window(lambda w: depth(w) == 32)

    compositor.terminate()
    compositor.wait()
    compositor = None
    r = loaded()
    check(r["float"] == 0, "when the compositor stops, she goes back to the ordinary scene")
    app.wait_window(lambda w: title(w).startswith("Wenmar · "))
    time.sleep(1.0)
    check(not alerts(), "and the user is not told again")
    check(app.running(), "the app is still running")
finally:
    if compositor:
        compositor.terminate()
        compositor.wait()
    app.stop()
    os.remove(os.path.join(config, "defaults.json"))
    page.remove()
    reports.close()
