#!/usr/bin/env python3
"""Launch time of the app against a bare WebKitGTK window (median of 10 each), and a
64 MB file fetched by the page over "kivo" against a bare WebKitGTK window serving it
from memory, with the serving process's memory growth.

Run inside the test session:
    tests/harness/session python3 bench/shell_bench.py build/test/wenmar build/test/bench/bench_bare_webview
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import App, Page, Reports  # noqa: E402

app_bin, bare_bin = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("RUNS", "10"))
reports = Reports()
page = Page(reports, """<h1>bench</h1><script>
addEventListener('load', () => __report({what: 'loaded'}));
</script>""")


def timed(make):
    while not reports.q.empty():
        reports.q.get()
    t0 = time.monotonic()
    proc = make()
    reports.wait(lambda r: r.get("what") == "loaded", timeout=60)
    t = time.monotonic() - t0
    proc.stop()
    time.sleep(0.5)  # the web and network processes end after the window's: not into the next launch
    return t


def bare():
    a = App.__new__(App)
    import subprocess
    import tempfile
    a.log = tempfile.NamedTemporaryFile(prefix="bare-", delete=False)
    a.proc = subprocess.Popen([bare_bin, "file://" + os.path.join(page.dir, "index.html")],
                              stdout=a.log, stderr=subprocess.STDOUT)
    return a


timed(lambda: App(page.dir, app=app_bin))  # warm the caches of both
timed(bare)
wen, raw = [], []
for _ in range(runs):
    wen.append(timed(lambda: App(page.dir, app=app_bin)))
    raw.append(timed(bare))
mw, mb = statistics.median(wen), statistics.median(raw)
print("launch to load-finished, median of %d: wenmar %.3f s, bare WebKitGTK %.3f s, ratio %.2f"
      % (runs, mw, mb, mw / mb))


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out + [g for c in out for g in descendants(c)]


# Memory with the development page, four seconds after the start, with the bare window
# as large as the app's first room window (the screen's work area): the native process
# alone, and with its web and network processes.
dev_page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")


def settled_pss(make):
    a = make()
    time.sleep(4)
    own = pss_kb(a.proc.pid)
    every = own + sum(pss_kb(c) for c in descendants(a.proc.pid))
    a.stop()
    return own, every


def bare_dev():
    import subprocess
    a = App.__new__(App)
    a.log = tempfile.NamedTemporaryFile(prefix="bare-", delete=False)
    a.proc = subprocess.Popen([bare_bin, "file://" + os.path.join(dev_page, "index.html")],
                              env=dict(os.environ, BARE_MAXIMIZED="1"), stdout=a.log, stderr=subprocess.STDOUT)
    return a


pw, pb = [], []
for _ in range(3):
    pw.append(settled_pss(lambda: App(dev_page, app=app_bin)))
    pb.append(settled_pss(bare_dev))
own_w, own_b = statistics.median(p[0] for p in pw), statistics.median(p[0] for p in pb)
all_w, all_b = statistics.median(p[1] for p in pw), statistics.median(p[1] for p in pb)
print("PSS with the development page at the same window size, median of 3: native process wenmar %.1f MB,"
      " bare WebKitGTK %.1f MB, ratio %.2f; with the web processes %.1f MB against %.1f MB"
      % (own_w / 1024, own_b / 1024, own_w / own_b, all_w / 1024, all_b / 1024))



# 64 MB over kivo, against the same fetch from a bare WebKitGTK window that serves the
# file from memory through its own scheme handler; and how much the app's own process
# grows while it serves the file. The baseline is taken once the window has painted its
# first frames (their buffers are the window's, not the serving's).
size = 64 * 1024 * 1024
big = Page(reports, """<script>
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
  __report({what: 'ready'});
  setTimeout(async () => {
    const times = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      const b = await (await fetch('kivo://app/big.bin')).arrayBuffer();
      times.push([performance.now() - t0, b.byteLength]);
    }
    __report({what: 'fetched', times: times});
  }, 1000);
}, 500))));
</script>""", extra={"big.bin": os.urandom(size)})


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def fetch_64mb(make):
    while not reports.q.empty():
        reports.q.get()
    a = make()
    reports.wait(lambda r: r.get("what") == "ready", timeout=60)
    before = peak_kb(a.proc.pid)
    r = reports.wait(lambda r: r.get("what") == "fetched", timeout=180)
    grown = peak_kb(a.proc.pid) - before
    a.stop()
    return statistics.median(t for t, n in r["times"] if n == size), grown


def bare_serving():
    a = App.__new__(App)
    import subprocess
    import tempfile
    a.log = tempfile.NamedTemporaryFile(prefix="bare-", delete=False)
    a.proc = subprocess.Popen([bare_bin, "kivo://app/index.html", big.dir],
                              stdout=a.log, stderr=subprocess.STDOUT)
    return a


fetch_ms, grown_kb = fetch_64mb(lambda: App(big.dir, app=app_bin))
bare_ms, bare_kb = fetch_64mb(bare_serving)
print("64 MB file over kivo, median of 5: wenmar %.1f ms, bare WebKitGTK serving from memory %.1f ms, ratio %.2f"
      % (fetch_ms, bare_ms, fetch_ms / bare_ms))
print("peak memory of the serving process while it serves (after its first frames): wenmar +%.1f MB, bare WebKitGTK +%.1f MB"
      % (grown_kb / 1024, bare_kb / 1024))
page.remove()
big.remove()
reports.close()
