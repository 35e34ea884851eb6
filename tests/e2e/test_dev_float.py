"""The development page in the float scene, driven with the mouse: a wheel over the
figure walks her, a click on empty space goes through, and its "room" control is
always clickable and takes her back to the room scene."""
import os
import re
import time

from harness import App, FloatScene, check, depth, run, title

web = os.path.join(os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "web")
scene = FloatScene()
presses_below = scene.presses_below


def x_of(win):
    m = re.search(r"Absolute upper-left X:\s+(-?\d+)", run(["xwininfo", "-id", win]))
    return int(m.group(1)) if m else None


def until(pred, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


app = App(web)
try:
    time.sleep(0.5)
    win = app.wait_window(lambda w: depth(w) == 32)
    time.sleep(2.0)  # the page loads

    run(["xdotool", "mousemove", "1500", "300"])
    time.sleep(1.0)
    before = presses_below()
    run(["xdotool", "click", "1"])
    check(until(lambda: presses_below() == before + 1), "a click on empty space goes through")

    # The figure stands 120 points from the right edge, on the bottom.
    run(["xdotool", "mousemove", "1720", "900"])
    time.sleep(1.0)
    run(["xdotool", "click", "7"])
    check(until(lambda: (x_of(win) or 0) > 20), "a wheel tilted right over her walks her right")
    time.sleep(2.0)

    run(["xdotool", "mousemove", str(16 + 40 + x_of(win)), str(1080 - 16 - 18)])
    time.sleep(1.0)
    run(["xdotool", "click", "1"])
    check(until(lambda: any(title(w).startswith("Wenmar · ") for w in app.windows())),
          "its room control takes her back to the room")
finally:
    app.stop()
    scene.close()
