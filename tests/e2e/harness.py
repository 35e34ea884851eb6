"""Drives the real app under the test session (tests/harness/session).

A test writes a page folder of its own, points KIVO_WEB at it and reads what the page
reports to a small HTTP server on 127.0.0.1, and what X says about the windows."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("WENMAR_APP", "wenmar")

# The script every test page starts with: report(obj) posts to the test's server.
REPORT_JS = """
<script>
window.__report = function(o){ try { fetch('%s/report', {method:'POST', mode:'cors',
  headers:{'Content-Type':'text/plain'}, body: JSON.stringify(o)}); } catch(e) {} };
window.__post = function(ch, body){ var h = window.webkit && window.webkit.messageHandlers &&
  window.webkit.messageHandlers[ch]; if (h) h.postMessage(body); };
</script>
"""


class Reports:
    """What the page reports (POST /report), and commands for the page to fetch one at
    a time (GET /cmd answers the next one, or {} when there is none)."""

    def __init__(self):
        self.q = queue.Queue()
        self.commands = queue.Queue()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def _cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS")

            def do_OPTIONS(self):
                self.send_response(204)
                self._cors()
                self.end_headers()

            def do_GET(self):
                try:
                    body = json.dumps(outer.commands.get_nowait()).encode()
                except queue.Empty:
                    body = b"{}"
                self.send_response(200)
                self._cors()
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n)
                try:
                    outer.q.put(json.loads(body))
                except ValueError:
                    pass
                self.send_response(200)
                self._cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *a):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait(self, pred=lambda r: True, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                r = self.q.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if pred(r):
                return r
        raise AssertionError("no matching report within %ss" % timeout)

    def close(self):
        self.server.shutdown()


class Page:
    """A page folder with index.html made from body text (REPORT_JS prepended)."""

    def __init__(self, reports, html, extra=None):
        self.dir = tempfile.mkdtemp(prefix="wenmar-page-")
        with open(os.path.join(self.dir, "index.html"), "w") as f:
            f.write("<!doctype html><html><head><meta charset='utf-8'>" + REPORT_JS % reports.url
                    + "</head><body>" + html + "</body></html>")
        for name, data in (extra or {}).items():
            path = os.path.join(self.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode())

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class App:
    def __init__(self, page_dir=None, app=APP, env=None):
        e = dict(os.environ)
        if page_dir is not None:
            e["KIVO_WEB"] = page_dir
        e.update(env or {})
        self.log = tempfile.NamedTemporaryFile(prefix="wenmar-app-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([app], env=e, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def windows(self):
        out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)])
        return [w for w in out.split() if w]

    def wait_window(self, pred, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            for w in self.windows():
                if pred(w):
                    return w
            time.sleep(0.2)
        raise AssertionError("no matching window within %ss" % timeout)

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def output(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()


class FloatScene:
    """The float scene chosen in the saved settings, and a plain window under the whole
    screen that counts the clicks that reach it."""

    def __init__(self):
        self.defaults = os.path.join(os.environ["XDG_CONFIG_HOME"], "wenmar", "defaults.json")
        os.makedirs(os.path.dirname(self.defaults), exist_ok=True)
        with open(self.defaults, "w") as f:
            json.dump({"sceneMode": "float"}, f)
        self.log = tempfile.NamedTemporaryFile(prefix="wenmar-below-", suffix=".log", delete=False)
        self.below = subprocess.Popen(["xev", "-geometry", "1920x1080+0+0", "-event", "button"],
                                      stdout=self.log, stderr=subprocess.DEVNULL)

    def presses_below(self):
        with open(self.log.name, errors="replace") as f:
            return f.read().count("ButtonPress event")

    def close(self):
        self.below.terminate()
        self.below.wait()
        os.remove(self.log.name)
        os.remove(self.defaults)


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def title(win):
    out = run(["xprop", "-id", win, "_NET_WM_NAME"])
    if "=" not in out:
        return ""
    try:
        return json.loads(out.split("=", 1)[1].strip())
    except ValueError:
        return ""


def depth(win):
    for line in run(["xwininfo", "-id", win]).splitlines():
        if "Depth:" in line:
            return int(line.split(":")[1])
    return 0


def net_wm_state(win):
    out = run(["xprop", "-id", win, "_NET_WM_STATE"])
    return set(s.strip() for s in out.split("=", 1)[1].split(",")) if "=" in out else set()


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok -", what)
