"""The development page as it ships: started in the float scene, whose window lets
every click through, Escape on the window brings the room scene back."""
import json
import os
import time

from harness import App, check, depth, run, title

web = os.path.join(os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "web")
defaults = os.path.join(os.environ["XDG_CONFIG_HOME"], "wenmar", "defaults.json")
os.makedirs(os.path.dirname(defaults), exist_ok=True)
with open(defaults, "w") as f:
    json.dump({"sceneMode": "float"}, f)

app = App(os.path.abspath(web))
try:
    w = app.wait_window(lambda w: depth(w) == 32, timeout=30)
    check(True, "the development page starts in the float scene")
    time.sleep(2)  # let the page load in the panel
    back = None
    for _ in range(10):
        run(["xdotool", "windowfocus", "--sync", w])
        run(["xdotool", "key", "--window", w, "Escape"])
        try:
            back = app.wait_window(lambda x: title(x).startswith("Wenmar · "), timeout=3)
            break
        except AssertionError:
            pass
    check(back is not None, "Escape on the float window brings the room scene back")
finally:
    app.stop()
    if os.path.exists(defaults):
        os.remove(defaults)
