"""With GDK_SCALE=2 the float scene's click-through works in logical units: a click over
her reaches the page, a click beside her reaches the window below."""
import time

from harness import App, FloatScene, Page, Reports, check, depth, run

SCALE = 2
FIG = (100, 200, 150, 200)  # the figure inside the window, logical: left, top, width, height

reports = Reports()
page = Page(reports, """
<style>html,body{margin:0;background:transparent}
#fig{position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;background:#c68}</style>
<div id="fig"></div>
<script>
var F = {l:%d, t:%d, w:%d, h:%d};
window.__floatPt = function(x, y){ return x >= F.l && x < F.l + F.w && y >= F.t && y < F.t + F.h ? 1 : 0; };
document.addEventListener('mousedown', function(e){ __report({what:'click', x:e.clientX, y:e.clientY}); });
__report({what:'loaded', width: window.innerWidth});
</script>""" % (FIG * 2))

scene = FloatScene()
presses_below = scene.presses_below


def at(x, y):
    """Moves the pointer to a logical point (xdotool speaks device pixels)."""
    run(["xdotool", "mousemove", str(x * SCALE), str(y * SCALE)])


app = App(page.dir, env={"GDK_SCALE": str(SCALE)})
try:
    r = reports.wait(lambda r: r.get("what") == "loaded")
    check(r["width"] == 1920 // SCALE, "the page is %d logical pixels wide (%r)" % (1920 // SCALE, r["width"]))
    app.wait_window(lambda w: depth(w) == 32)
    time.sleep(1.0)

    at(FIG[0] + 50, FIG[1] + 50)
    time.sleep(1.0)
    before = presses_below()
    run(["xdotool", "click", "1"])
    r = reports.wait(lambda r: r.get("what") == "click", timeout=10)
    check((r["x"], r["y"]) == (FIG[0] + 50, FIG[1] + 50), "a click over her reaches the page (%r)" % r)
    time.sleep(0.5)
    check(presses_below() == before, "and not the window below")

    # Beside her, and beyond logical 480 (half the device width), where device pixels
    # read as logical ones would still count as inside.
    for x, y in ((FIG[0] + FIG[2] + 40, FIG[1] + 50), (700, 300)):
        at(x, y)
        time.sleep(1.0)
        n = presses_below()
        run(["xdotool", "click", "1"])
        end = time.time() + 10
        while presses_below() == n and time.time() < end:
            time.sleep(0.1)
        check(presses_below() == n + 1, "a click beside her at logical (%d,%d) reaches the window below" % (x, y))
    try:
        reports.wait(lambda r: r.get("what") == "click", timeout=1.0)
        check(False, "the page heard a click beside her")
    except AssertionError:
        pass
finally:
    app.stop()
    scene.close()
    page.remove()
    reports.close()
