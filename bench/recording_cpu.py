#!/usr/bin/env python3
"""CPU of a recording of the development page (its canvas through WebKit's MediaRecorder,
the microphone through the program) against the same page idle, over the same time, for
the program and every process it started (WebKit's web and network processes), and the
recorder's chunk cadence.

Run inside the test session:
    tests/harness/session python3 bench/recording_cpu.py build/test/wenmar
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import REPORT_JS, App, Reports  # noqa: E402

app_bin = sys.argv[1]
seconds = float(os.environ.get("SECONDS_EACH", "10"))
tick = os.sysconf("SC_CLK_TCK")
src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

work = tempfile.mkdtemp(prefix="wenmar-rec-cpu-")
page_dir = os.path.join(work, "web")
shutil.copytree(os.path.join(src, "web"), page_dir)
reports = Reports()
driver = REPORT_JS % reports.url + """<script>
var post = window.__post, times = [];
window.__post = function (ch, body) {
  if (body && body.cmd === 'rec_chunk') times.push(performance.now());
  if (body && body.cmd === 'rec_began') __report({what: 'began'});
  return post(ch, body);
};
setInterval(function () {
  fetch('%s/cmd').then(function (r) { return r.json(); }).then(function (c) {
    if (c.go) { times = []; document.getElementById('rec-mode').value = 'mirror'; document.getElementById('btn-rec-record').click(); }
    if (c.stop) { __report({what: 'times', times: times}); document.getElementById('btn-rec-cancel').click(); }
  });
}, 200);
__report({what: 'ready'});
</script>""" % reports.url
index = os.path.join(page_dir, "index.html")
with open(index) as f:
    html = f.read()
with open(index, "w") as f:
    f.write(html.replace("</body>", driver + "</body>"))


def tree(pid):
    out = [pid]
    for c in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
        out += tree(int(c))
    return out


def cpu(pids):
    total = 0.0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def measure():
    pids = tree(app.proc.pid)
    c0, t0 = cpu(pids), time.time()
    time.sleep(seconds)
    return (cpu(pids) - c0) / (time.time() - t0)


app = App(page_dir, app=app_bin)
try:
    reports.wait(lambda r: r.get("what") == "ready")
    # A first short recording, cancelled: GStreamer's first start (its registry) is not measured.
    reports.commands.put({"go": True})
    reports.wait(lambda r: r.get("what") == "began", timeout=30)
    time.sleep(1)
    reports.commands.put({"stop": True})
    reports.wait(lambda r: r.get("what") == "times")
    time.sleep(3)
    idle = measure()
    reports.commands.put({"go": True})
    reports.wait(lambda r: r.get("what") == "began", timeout=20)
    busy = measure()
    reports.commands.put({"stop": True})
    times = reports.wait(lambda r: r.get("what") == "times")["times"]
    gaps = [b - a for a, b in zip(times, times[1:])]
    print("idle page: %.3f of a core; recording: %.3f of a core; the recording costs %.3f" % (idle, busy, busy - idle))
    if gaps:
        print("chunks: %d, every %.0f ms on average (%.0f to %.0f)" % (
            len(times), sum(gaps) / len(gaps), min(gaps), max(gaps)))
    print("command: tests/harness/session python3 bench/recording_cpu.py %s (SECONDS_EACH=%g)" % (app_bin, seconds))
finally:
    app.stop()
    reports.close()
    shutil.rmtree(work, ignore_errors=True)
