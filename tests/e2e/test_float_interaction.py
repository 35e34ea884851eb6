"""In the float scene on a real X desktop: a click over her drawn figure reaches the
page, a click on empty space reaches the window below; "width" and "move" change the
X window's geometry; a sideways wheel over her walks her."""
import re
import time

from harness import App, FloatScene, Page, Reports, check, depth, run

FIG = (100, 400, 200, 300)  # the figure inside the window: left, top, width, height

reports = Reports()
page = Page(reports, """
<style>html,body{margin:0;background:transparent}
#fig{position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;background:#c68;border-radius:40px}</style>
<div id="fig"></div>
<script>
var F = {l:%d, t:%d, w:%d, h:%d};
window.__floatPt = function(x, y){ return x >= F.l && x < F.l + F.w && y >= F.t && y < F.t + F.h ? 1 : 0; };
window.__floatWalk = function(d){ __report({what:'walk', d:d}); __post('float', {cmd:'vel', v: d * 400}); };
document.addEventListener('mousedown', function(e){
  __report({what:'click', x:e.clientX, y:e.clientY}); });
__report({what:'loaded', float: window.__KIVO_FLOAT || 0});
setInterval(function(){
  fetch('%s/cmd').then(function(r){ return r.json(); }).then(function(c){
    if (c.cmd) __post('float', c); });
}, 100);
</script>""" % (FIG * 2 + (reports.url,)))

scene = FloatScene()
presses_below = scene.presses_below


def geometry(win):
    """(width, height, x, y) of the window on the screen."""
    out = run(["xwininfo", "-id", win])
    got = [re.search(r"%s:\s+(-?\d+)" % k, out) for k in ("Width", "Height", "Absolute upper-left X",
                                                         "Absolute upper-left Y")]
    return tuple(int(m.group(1)) for m in got) if all(got) else None


def wait_geometry(win, pred, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        g = geometry(win)
        if g and pred(g):
            return g
        time.sleep(0.1)
    return geometry(win)


def no_report(pred, seconds):
    try:
        reports.wait(pred, timeout=seconds)
        return False
    except AssertionError:
        return True


app = App(page.dir)
try:
    time.sleep(0.5)
    r = reports.wait(lambda r: r.get("what") == "loaded")
    check(r["float"] == 1, "the page runs in the float scene")
    win = app.wait_window(lambda w: depth(w) == 32)
    wait_geometry(win, lambda g: g[0] == 1920)
    time.sleep(1.0)

    # A click over her figure reaches the page, and not the window below.
    run(["xdotool", "mousemove", str(FIG[0] + 50), str(FIG[1] + 50)])
    time.sleep(1.0)
    before = presses_below()
    run(["xdotool", "click", "1"])
    r = reports.wait(lambda r: r.get("what") == "click", timeout=10)
    check((r["x"], r["y"]) == (FIG[0] + 50, FIG[1] + 50), "a click over her reaches the page")
    time.sleep(0.5)
    check(presses_below() == before, "the window below did not get that click")

    # A click on empty space goes through to the window below.
    run(["xdotool", "mousemove", "1200", "200"])
    time.sleep(1.0)
    run(["xdotool", "click", "1"])
    end = time.time() + 10
    while presses_below() == before and time.time() < end:
        time.sleep(0.1)
    check(presses_below() == before + 1, "a click on empty space reaches the window below")
    check(no_report(lambda r: r.get("what") == "click", 1.0), "and not the page")

    # "width" keeps her centre and bottom edge; "move" shifts the X window.
    reports.commands.put({"cmd": "width", "w": 600})
    g = wait_geometry(win, lambda g: g[0] == 600)
    check(g == (600, 1080, 660, 0), "width 600 gives the X window 600x1080+660+0 (%r)" % (g,))
    reports.commands.put({"cmd": "move", "dx": -100})
    g = wait_geometry(win, lambda g: g[2] == 560)
    check(g == (600, 1080, 560, 0), "move -100 puts it at x 560 (%r)" % (g,))

    # A sideways wheel over her walks her: the page hears it and the window goes left.
    run(["xdotool", "mousemove", str(560 + FIG[0] + 50), str(FIG[1] + 50)])
    time.sleep(1.0)
    run(["xdotool", "click", "6"])
    r = reports.wait(lambda r: r.get("what") == "walk", timeout=10)
    check(r["d"] == -1, "a wheel tilted left walks her left")
    g = wait_geometry(win, lambda g: g[2] < 500)
    check(g[2] < 500, "the window walked left (x %d)" % g[2])
    time.sleep(2.0)
    rest = geometry(win)[2]
    time.sleep(0.5)
    check(geometry(win)[2] == rest, "and came to rest")

    # A gesture that began over her keeps walking her after she has walked out from
    # under the pointer and the window lets the wheel through: the global monitor.
    walks = 0
    while True:
        try:
            reports.q.get_nowait()
        except Exception:
            break
    run(["xdotool", "mousemove", str(rest + FIG[0] + FIG[2] - 10), str(FIG[1] + 50)])
    time.sleep(1.0)
    for _ in range(8):
        run(["xdotool", "click", "6"])
        time.sleep(0.35)
    time.sleep(0.5)
    while True:
        try:
            if reports.q.get(timeout=0.5).get("what") == "walk":
                walks += 1
        except Exception:
            break
    after = wait_geometry(win, lambda g: False, timeout=2)[2]
    check(walks >= 6, "the wheel kept walking her once she was out from under it (%d walk calls)" % walks)
    check(rest - after > 600, "she walked on far to the left (%d to %d)" % (rest, after))
    check(app.running(), "the app is still running")
finally:
    app.stop()
    scene.close()
    page.remove()
    reports.close()
