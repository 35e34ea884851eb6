"""The status item's menu, read over D-Bus from a StatusNotifierWatcher of the test's
own: the items in order with their ticks, in Chinese and in English. Without a tray
host the app says so once and goes on; the item appears when a host starts."""
import json
import os
import subprocess
import sys
import time

from harness import App, Page, Reports, check, title

HERE = os.path.dirname(os.path.abspath(__file__))


def python_with_dbus():
    """The first python3 on PATH (this one first) that has dbus-python and GObject."""
    candidates = [sys.executable] + [os.path.join(d, "python3") for d in os.environ.get("PATH", "").split(":")]
    for exe in candidates:
        if os.access(exe, os.X_OK) and subprocess.run(
                [exe, "-c", "import dbus, gi"], capture_output=True).returncode == 0:
            return exe
    raise AssertionError("no python3 with dbus-python and gi")


class Watcher:
    def __init__(self):
        self.proc = subprocess.Popen([python_with_dbus(), os.path.join(HERE, "sni_watcher.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        check(self.next().get("ready"), "the test's watcher owns org.kde.StatusNotifierWatcher")

    def next(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the watcher ended")
        return json.loads(line)

    def layout(self):
        self.proc.stdin.write("dump\n")
        r = self.next()
        if "error" in r:
            raise AssertionError(r["error"])
        return r

    def click(self, entry):
        self.proc.stdin.write("click %d\n" % entry["id"])
        self.next()

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def lines(layout):
    out = []
    for n in layout.get("children", []):
        if n.get("visible") is False:
            continue
        if n.get("type") == "separator":
            out.append("-")
            continue
        s = n.get("label", "")
        if n.get("toggle-type") == "checkmark":
            s += " [x]" if n.get("toggle-state") == 1 else " [ ]"
        if n.get("enabled") is False:
            s += " (off)"
        out.append(s)
    return out


ZH = ["隐藏她", "设置与对话…", "-", "场景：安坐沙发 [x]", "场景：房中踱步 [ ]", "场景：桌面悬浮 [ ]", "-",
      "姿势：站姿一（手搭袋口）", "姿势：站姿二（双手叉腰）", "姿势：站姿三（单手扶腰）", "姿势：靠在左边框",
      "姿势：靠在右边框", "姿势：坐在底边", "-", "小", "中", "大", "回到右下角", "-", "始终在最前 [x]",
      "空白处点击穿透 [x]", "-", "双指左右：走动；双指上下：远近；⌥ 双指上下：抬高/放低 (off)", "重新载入",
      "诊断信息…", "退出"]
EN = ["Hide Her", "Settings & Chat…", "-", "Scene: On the Sofa [x]", "Scene: Walking in the Room [ ]",
      "Scene: Float on Desktop [ ]", "-", "Pose: Standing 1 (Hands at Pockets)", "Pose: Standing 2 (Hands on Hips)",
      "Pose: Standing 3 (Hand on Hip)", "Pose: Lean on Left Edge", "Pose: Lean on Right Edge",
      "Pose: Sit on Bottom Edge", "-", "Small", "Medium", "Large", "Back to Bottom Right", "-", "Always on Top [x]",
      "Click Through Empty Space [x]", "-",
      "Two fingers left/right: walk; up/down: nearer/farther; ⌥ up/down: raise/lower (off)", "Reload",
      "Diagnostics…", "Quit Wenmar"]

reports = Reports()
page = Page(reports, "<script>__report({what: 'loaded'});</script>")
try:
    # No tray host at first: one line on standard error, and the run goes on.
    app = App(page.dir, env={"LANG": "zh_CN.UTF-8"})
    watcher = None
    try:
        reports.wait(lambda r: r.get("what") == "loaded")
        out = app.output()
        check(out.count("no tray host") == 1, "without a tray host the app says so once")
        check(app.running(), "and goes on")
        watcher = Watcher()
        r = watcher.next()
        check("registered" in r, "the item registers when a tray host starts later")
        got = watcher.layout()
        check(lines(got["layout"]) == ZH, "the Chinese status menu, in order with its ticks: %r"
              % lines(got["layout"]))
        win = app.wait_window(lambda w: title(w).startswith("Wenmar · "))

        # Chosen as a tray host chooses: "隐藏她" hides her and becomes "显示她";
        # the always-on-top switch loses its tick.
        entries = got["layout"]["children"]
        watcher.click(entries[0])
        end = time.time() + 10
        while win in app.windows() and time.time() < end:
            time.sleep(0.1)
        check(win not in app.windows(), "choosing the first entry hides her")
        watcher.click(entries[ZH.index("始终在最前 [x]")])
        time.sleep(0.5)
        now = lines(watcher.layout()["layout"])
        check(now[0] == "显示她" and "始终在最前 [ ]" in now, "titles and ticks are kept current: %r" % now[:1])
    finally:
        app.stop()
        if watcher:
            watcher.stop()

    # English menus under an English locale, with a host from the start.
    watcher = Watcher()
    app = App(page.dir, env={"LANG": "en_GB.UTF-8"})
    try:
        watcher.next()
        reports.wait(lambda r: r.get("what") == "loaded")
        got = watcher.layout()
        check(lines(got["layout"]) == EN, "the English status menu: %r" % lines(got["layout"]))
        check("no tray host" not in app.output(), "no word about a tray host when one runs")
    finally:
        app.stop()
        watcher.stop()
finally:
    page.remove()
    reports.close()
