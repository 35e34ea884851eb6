"""The web sign-in window is placed by its frame under a real window manager: its content
top 60 px below the top of the page window's frame, left of it 12 px apart, or 40 px in
from its left edge where that does not fit; for a framed and a maximised page window."""
import re
import subprocess
import time

from harness import App, Page, Reports, check, run, title

# The page runs whatever the test hands it and reports every sign-in result.
driver = """
<script>
window.__aiNative = {keys: function () {}, done: function () {}, registered: function () {},
  login: function (r) { __report({what: 'login', result: r}); }};
setInterval(function () {
  fetch(%(url)s + '/cmd').then(function (r) { return r.json(); }).then(function (c) {
    if (c.post) window.__post('ai', c.post);
  }).catch(function () {});
}, 100);
__report({what: 'ready'});
</script>"""

# No server needs to answer: the window is placed before its page loads.
SIGN_IN = "https://127.0.0.1:9/signin"


def geometry(win):
    """The window's content rectangle and its frame's extents (left, right, top, bottom)."""
    info = run(["xwininfo", "-id", win])
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    w = int(re.search(r"Width:\s+(\d+)", info).group(1))
    h = int(re.search(r"Height:\s+(\d+)", info).group(1))
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", run(["xprop", "-id", win, "_NET_FRAME_EXTENTS"]))
    extents = tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)
    return (x, y, w, h), extents


def frame(win):
    (x, y, w, h), (left, right, top, bottom) = geometry(win)
    return (x - left, y - top, w + left + right, h + top + bottom)


def settled(win, seconds=1.0, timeout=15):
    """The frame once it has stayed the same for a while."""
    end = time.time() + timeout
    last, since = None, time.time()
    while time.time() < end:
        now = frame(win)
        if now != last:
            last, since = now, time.time()
        elif time.time() - since >= seconds:
            break
        time.sleep(0.1)
    return last


def workarea():
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", run(["xprop", "-root", "_NET_WORKAREA"]))
    return tuple(int(v) for v in m.groups())


reports = Reports()
page = Page(reports, driver % {"url": '"%s"' % reports.url})
app = App(page.dir)


def sign_in():
    reports.commands.put({"post": {"cmd": "webLogin", "url": SIGN_IN}})
    win = app.wait_window(lambda w: title(w) == "Sign in to Wenmar", timeout=30)
    settled(win)
    return win


def close(win):
    subprocess.run(["wmctrl", "-i", "-c", hex(int(win))], check=True)
    r = reports.wait(lambda r: r.get("what") == "login", timeout=30)
    check(r["result"] == {"cancelled": True}, "closing the sign-in window cancels it")
    end = time.time() + 10
    while [w for w in app.windows() if title(w) == "Sign in to Wenmar"] and time.time() < end:
        time.sleep(0.1)


try:
    reports.wait(lambda r: r.get("what") == "ready", timeout=60)
    main = app.wait_window(lambda w: title(w).startswith("Wenmar · "), timeout=30)
    (_, _, _, _), (_, _, bar, _) = geometry(main)
    check(bar > 0, "the page window is framed (title bar %d px)" % bar)

    # A framed page window with room on its left.
    run(["xdotool", "windowsize", main, "600", "700"])
    run(["xdotool", "windowmove", main, "700", "200"])
    page_frame = settled(main)
    win = sign_in()
    (cx, cy, cw, ch), _ = geometry(win)
    print("framed page window at %s: sign-in content at (%d, %d), %d px below its top" %
          (page_frame, cx, cy, cy - page_frame[1]))
    check((cw, ch) == (460, 680), "the content is 460 x 680: %s" % ((cw, ch),))
    check(abs(cy - (page_frame[1] + 60)) <= 1,
          "the content top is 60 px below the page window's top: %d" % (cy - page_frame[1]))
    sign_frame = frame(win)
    check(abs(sign_frame[0] + sign_frame[2] - (page_frame[0] - 12)) <= 2,
          "12 px left of the page window: frame %s, page %s" % (sign_frame, page_frame))
    close(win)

    # Maximised: no room on the left, so 40 px in from its edge.
    subprocess.run(["wmctrl", "-i", "-r", hex(int(main)), "-b", "add,maximized_vert,maximized_horz"], check=True)
    end = time.time() + 15
    while settled(main)[1] != workarea()[1] and time.time() < end:
        time.sleep(0.2)
    page_frame = settled(main)
    check(page_frame[1] == workarea()[1], "the page window is maximised: %s in %s" % (page_frame, workarea()))
    time.sleep(1)  # the app hears of the new frame
    win = sign_in()
    (cx, cy, cw, ch), _ = geometry(win)
    print("maximised page window at %s: sign-in content at (%d, %d), %d px below its top" %
          (page_frame, cx, cy, cy - page_frame[1]))
    check(abs(cy - (page_frame[1] + 60)) <= 1,
          "the content top is 60 px below the maximised window's top: %d" % (cy - page_frame[1]))
    sign_frame = frame(win)
    check(abs(sign_frame[0] - (page_frame[0] + 40)) <= 2,
          "40 px in from the page window's left edge: frame %s, page %s" % (sign_frame, page_frame))
    close(win)
    check(app.running(), "the app runs on")
finally:
    app.stop()
    page.remove()
    reports.close()
