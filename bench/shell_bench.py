#!/usr/bin/env python3
"""Launch time of the app against a bare WebKitGTK window (median of 10 each), and a
64 MB file fetched by the page over "kivo" against reading it from disk.

Run inside the test session:
    tests/harness/session python3 bench/shell_bench.py build/test/wenmar build/test/bench/bench_bare_webview
"""
import os
import statistics
import sys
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

# 64 MB over kivo, against reading the same file from disk.
size = 64 * 1024 * 1024
big = Page(reports, """<script>
addEventListener('load', async () => {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    const b = await (await fetch('kivo://app/big.bin')).arrayBuffer();
    times.push([performance.now() - t0, b.byteLength]);
  }
  __report({what: 'fetched', times: times});
});
</script>""", extra={"big.bin": os.urandom(size)})
a = App(big.dir, app=app_bin)
r = reports.wait(lambda r: r.get("what") == "fetched", timeout=120)
a.stop()
fetch_ms = statistics.median(t for t, n in r["times"] if n == size)
disk = []
for _ in range(5):
    t0 = time.monotonic()
    with open(os.path.join(big.dir, "big.bin"), "rb") as f:
        n = len(f.read())
    disk.append((time.monotonic() - t0) * 1000)
disk_ms = statistics.median(disk)
print("64 MB file, median of 5: fetched over kivo %.1f ms, read from disk %.1f ms, ratio %.1f"
      % (fetch_ms, disk_ms, fetch_ms / disk_ms))
page.remove()
big.remove()
reports.close()
