"""A page whose hit test takes 200 ms keeps its own pace in the float scene: the probe
asks one question at a time and leaves the page at least half of its time. Clicks still
reach her and pass beside her."""
import time

from harness import App, FloatScene, Page, Reports, check, depth, run

FIG = (100, 400, 200, 300)  # the figure inside the window: left, top, width, height
WIN_X = 660                 # where "width" 600 puts the window on a 1920-wide screen

reports = Reports()
page = Page(reports, """
<style>html,body{margin:0;background:transparent}
#fig{position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;background:#c68}</style>
<div id="fig"></div>
<script>
var F = {l:%d, t:%d, w:%d, h:%d};
// A heavy hit test (a read-back from the GPU, a large model): 200 ms of the page's thread.
window.__floatPt = function(x, y){
  var end = performance.now() + 200; while (performance.now() < end) {}
  return x >= F.l && x < F.l + F.w && y >= F.t && y < F.t + F.h ? 1 : 0; };
document.addEventListener('mousedown', function(e){ __report({what:'click', x:e.clientX, y:e.clientY}); });
var n = 0;
setInterval(function(){ __report({what:'tick', n: ++n}); }, 250);
__post('float', {cmd:'width', w:600});
__report({what:'loaded'});
</script>""" % (FIG * 2))

scene = FloatScene()
presses_below = scene.presses_below


def collect(seconds):
    """Reports that arrive within the next seconds, with the time each came."""
    got, end = [], time.time() + seconds
    while time.time() < end:
        try:
            got.append((time.time(), reports.q.get(timeout=max(0.01, end - time.time()))))
        except Exception:
            pass
    return got


def ticks(got):
    return sum(1 for _, r in got if r.get("what") == "tick")


app = App(page.dir)
try:
    reports.wait(lambda r: r.get("what") == "loaded")
    app.wait_window(lambda w: depth(w) == 32)
    run(["xdotool", "mousemove", "50", "50"])  # outside the window
    time.sleep(2.0)

    over = (WIN_X + FIG[0] + 50, FIG[1] + 50)
    run(["xdotool", "mousemove", str(over[0]), str(over[1])])
    resting = ticks(collect(8.0))
    print("ticks while the pointer rests over her: %d of 32" % resting)
    check(resting >= 24, "the page keeps at least 75 %% of its ticks under the probe (%d of 32)" % resting)

    before = presses_below()
    run(["xdotool", "click", "1"])
    got = collect(3.0)
    clicks = [r for _, r in got if r.get("what") == "click"]
    check(clicks and (clicks[0]["x"], clicks[0]["y"]) == (FIG[0] + 50, FIG[1] + 50),
          "a click over her reaches the page")
    check(presses_below() == before, "and not the window below")

    beside = (WIN_X + FIG[0] + FIG[2] + 150, FIG[1] + 50)
    run(["xdotool", "mousemove", str(beside[0]), str(beside[1])])
    time.sleep(1.5)
    run(["xdotool", "click", "1"])
    end = time.time() + 5
    while presses_below() == before and time.time() < end:
        time.sleep(0.1)
    check(presses_below() == before + 1, "a click beside her reaches the window below")

    run(["xdotool", "mousemove", "50", "50"])
    left = time.time()
    got = collect(4.0)
    after = sum(1 for t, r in got if r.get("what") == "tick" and t >= left + 1.0)
    print("ticks from 1 s to 4 s after the pointer left: %d of 12" % after)
    check(after >= 10, "back to its own pace within 1 s after the pointer left (%d of 12)" % after)
    check(not [r for _, r in got if r.get("what") == "click"], "the page heard no other click")
finally:
    app.stop()
    scene.close()
    page.remove()
    reports.close()
