"""A "scene" message to "float" rebuilds the window as a transparent keep-above panel
and reloads the page with the float flags; the choice is remembered for the next run."""
import json
import os

from harness import App, Page, Reports, check, depth, net_wm_state, run, title

reports = Reports()
page = Page(reports, """
<script>
__report({what: 'loaded', float: window.__KIVO_FLOAT || 0, wide: window.__KIVO_WIDE || 0,
          orig: localStorage.getItem('evra-orig'), fl: localStorage.getItem('evra-float')});
if (!window.__KIVO_FLOAT) setTimeout(() => __post('float', {cmd: 'scene', v: 'float'}), 300);
</script>""")
app = App(page.dir)
try:
    first = reports.wait(lambda r: r.get("what") == "loaded")
    check(first["float"] == 0, "the first start opens the room scene")
    app.wait_window(lambda w: title(w).startswith("Wenmar · "))
    r = reports.wait(lambda r: r.get("what") == "loaded" and r["float"] == 1)
    check(r["wide"] == 1 and r["orig"] == "1" and r["fl"] == "1",
          "the reloaded page has the float flags and the scene's storage keys")
    w = app.wait_window(lambda w: depth(w) == 32)
    state = net_wm_state(w)
    check("_NET_WM_STATE_ABOVE" in state, "the float panel is kept above")
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, "the float panel skips the taskbar")
    check("4294967295" in run(["xprop", "-id", w, "_NET_WM_DESKTOP"]), "the float panel is on every desktop")
    check("1920x1080+0+0" in run(["xwininfo", "-id", w]), "the float panel covers the visible frame")
    check(not any(title(x).startswith("Wenmar · ") for x in app.windows()),
          "the ordinary window is gone")
finally:
    app.stop()

defaults = os.path.join(os.environ["XDG_CONFIG_HOME"], "wenmar", "defaults.json")
check(json.load(open(defaults)).get("sceneMode") == "float", "the scene is stored under sceneMode")
app = App(page.dir)
try:
    r = reports.wait(lambda r: r.get("what") == "loaded")
    check(r["float"] == 1, "the next start opens the stored scene")
finally:
    app.stop()
    os.remove(defaults)
    page.remove()
    reports.close()
