"""`cmake --install` puts a valid launcher entry and a hicolor icon in place; the entry
starts the installed program, whose windows carry the entry's StartupWMClass, and a
start from the launcher ends the copy already running (the newest copy wins)."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import APP, App, Page, Reports, check, run, title

build = os.environ["WENMAR_BINARY_DIR"]
prefix = tempfile.mkdtemp(prefix="wenmar prefix ")  # a space: Exec must be quoted
entry = os.path.join(prefix, "share", "applications", "wenmar.desktop")


def fields(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                out[k] = v
    return out


reports = Reports()
page = Page(reports, "<script>__report({what: 'loaded'});</script>")
first = None
launched = []
try:
    r = subprocess.run(["cmake", "--install", build, "--component", "desktop", "--prefix", prefix],
                       capture_output=True, text=True)
    check(r.returncode == 0, "cmake --install puts the desktop files in place")
    v = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(v.returncode == 0 and not v.stdout.strip(), "desktop-file-validate accepts the entry %s" % v.stdout)
    e = fields(entry)
    exe = os.path.join(prefix, "bin", "wenmar")
    check(e["Exec"] == '"%s"' % exe, "Exec names the installed program, quoted (%s)" % e["Exec"])
    icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", e["Icon"] + ".svg")
    check(os.path.isfile(icon), "the icon %s is in the hicolor theme" % e["Icon"])

    # The program where the entry expects it, as an installation has it.
    os.makedirs(os.path.dirname(exe))
    os.symlink(os.path.abspath(APP), exe)

    first = App(page.dir)
    reports.wait(lambda r: r.get("what") == "loaded")
    win = first.wait_window(lambda w: title(w).startswith("Wenmar · "))
    wm_class = run(["xprop", "-id", win, "WM_CLASS"])
    check('"%s"' % e["StartupWMClass"] in wm_class, "the window's class matches StartupWMClass (%s)"
          % wm_class.strip())

    env = dict(os.environ, KIVO_WEB=page.dir)
    subprocess.run(["gio", "launch", entry], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    reports.wait(lambda r: r.get("what") == "loaded")
    check(first.wait_exit(timeout=20) == 0, "starting from the launcher ends the older copy")
    pids = run(["pgrep", "-f", "^" + exe]).split()
    check(len(pids) == 1, "and the launched copy runs (%r)" % pids)
    newer = int(pids[0])
    launched.append(newer)
    end = time.time() + 20
    shown = []
    while time.time() < end and not shown:
        shown = [w for w in run(["xdotool", "search", "--onlyvisible", "--pid", str(newer)]).split()
                 if title(w).startswith("Wenmar · ")]
        time.sleep(0.2)
    check(shown, "her window is back")
finally:
    if first:
        first.stop()
    for pid in launched:
        os.kill(pid, 15)
        for _ in range(100):
            if not os.path.exists("/proc/%d" % pid):
                break
            time.sleep(0.1)
    shutil.rmtree(prefix, ignore_errors=True)
    page.remove()
    reports.close()
