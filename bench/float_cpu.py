#!/usr/bin/env python3
"""CPU of the native process in the float scene over 30 s each: the pointer outside the
float window, then inside it over empty space (where the probe asks the page 20 times
a second). WebKit's web process is shown beside it, for scale.

Run inside the test session:
    tests/harness/session python3 bench/float_cpu.py build/dev/wenmar
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import App, Page, Reports  # noqa: E402

app_bin = sys.argv[1]
seconds = float(os.environ.get("SECONDS_EACH", "30"))
tick = os.sysconf("SC_CLK_TCK")

reports = Reports()
page = Page(reports, """
<style>html,body{margin:0;background:transparent}
#fig{position:absolute;right:0;bottom:0;width:160px;height:420px;background:#c68}</style>
<div id="fig"></div>
<script>
window.__floatPt = function(x, y){ var e = document.elementFromPoint(x, y); return e && e.id === 'fig' ? 1 : 0; };
__report({what: 'loaded'});
// One command (the width), then quiet: the measurement is of the shell, not of polling.
var poll = setInterval(function(){ fetch('%s/cmd').then(function(r){ return r.json(); })
  .then(function(c){ if (c.cmd) { __post('float', c); clearInterval(poll); } }); }, 200);
</script>""" % reports.url)

config = os.path.join(os.environ["XDG_CONFIG_HOME"], "wenmar")
os.makedirs(config, exist_ok=True)
with open(os.path.join(config, "defaults.json"), "w") as f:
    json.dump({"sceneMode": "float"}, f)


def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out]


def web_process(pid):
    for c in children(pid):
        try:
            with open("/proc/%d/comm" % c) as f:
                if "WebKitWebProc" in f.read():
                    return c
        except OSError:
            pass
    return None


def measure(pid, web):
    a, b, t0 = cpu(pid), cpu(web) if web else 0, time.monotonic()
    time.sleep(seconds)
    dt = time.monotonic() - t0
    return 100 * (cpu(pid) - a) / dt, 100 * ((cpu(web) - b) if web else 0) / dt


app = App(page.dir, app=app_bin)
try:
    reports.wait(lambda r: r.get("what") == "loaded", timeout=60)
    reports.commands.put({"cmd": "width", "w": 600})  # centred, 600 wide: x 660 to 1260
    time.sleep(2)
    pid = app.proc.pid
    web = web_process(pid)
    subprocess.run(["xdotool", "mousemove", "100", "500"])
    time.sleep(1)
    out_native, out_web = measure(pid, web)
    subprocess.run(["xdotool", "mousemove", "800", "300"])
    time.sleep(1)
    in_native, in_web = measure(pid, web)
finally:
    app.stop()
    os.remove(os.path.join(config, "defaults.json"))
    page.remove()
    reports.close()

print("float scene, %.0f s each, %% of one core (native process; web process for scale):" % seconds)
print("  pointer outside the window:       %.2f %%  (web %.2f %%)" % (out_native, out_web))
print("  pointer inside, over empty space: %.2f %%  (web %.2f %%)" % (in_native, in_web))
