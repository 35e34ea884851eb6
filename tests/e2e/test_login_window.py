"""The development page opens the web sign-in window beside the page's window, kept
above it; closing it through the window manager gives the page exactly one
{"cancelled": true}. Sign in with Apple answers with Linux's platform error."""
import http.server
import json
import os
import re
import ssl
import subprocess
import tempfile
import threading
import time

from harness import App, Page, Reports, check, run, title

# A local HTTPS sign-in service; the app trusts its certificate only because the test
# names it in WENMAR_CA_BUNDLE.
certs = tempfile.mkdtemp(prefix="wenmar-login-")
cert, key = os.path.join(certs, "cert.pem"), os.path.join(certs, "key.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                "-keyout", key, "-out", cert], check=True, capture_output=True)
seen = []


class SignIn(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        seen.append(self.path)
        data = b"<!doctype html><title>sign in</title><p>Sign in here</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SignIn)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
service.socket = context.wrap_socket(service.socket, server_side=True)
threading.Thread(target=service.serve_forever, daemon=True).start()
url = "https://127.0.0.1:%d/signin" % service.server_address[1]

source = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
web = os.path.join(source, "web")
with open(os.path.join(web, "index.html")) as f:
    dev_body = re.search(r"<body>(.*)</body>", f.read(), re.S).group(1)
extra = {}
for name in ("dev.js", "dev-login.js"):
    with open(os.path.join(web, name)) as f:
        extra[name] = f.read()

# Presses the page's Apple button, then its web sign-in button; reports every sign-in
# result once two have come and nothing more has for two seconds.
driver = """
<script>
window.addEventListener('load', function () {
  var f = function (id) { return document.getElementById(id); };
  var logins = function () {
    return window.__log.filter(function (l) { return l.indexOf('__aiNative.login(') === 0; });
  };
  f('login-code').value = 'nonce-e2e';
  f('btn-login-apple').click();
  var step = 0, count = 0, quiet = 0;
  setInterval(function () {
    var now = logins();
    if (step === 0 && now.length === 1) {
      step = 1;
      f('login-url').value = %(url)s;
      f('btn-login-web').click();
      __report({what: 'opened'});
    } else if (step === 1 && now.length >= 2) {
      if (now.length !== count) { count = now.length; quiet = 0; }
      else if (++quiet >= 20) { step = 2; __report({what: 'done', logins: now}); }
    }
  }, 100);
});
</script>""" % {"url": json.dumps(url)}

reports = Reports()
page = Page(reports, dev_body + driver, extra=extra)
app = App(page.dir, env={"WENMAR_CA_BUNDLE": cert})
try:
    reports.wait(lambda r: r.get("what") == "opened", timeout=60)
    main = app.wait_window(lambda w: title(w).startswith("Wenmar · "), timeout=30)
    win = app.wait_window(lambda w: title(w) == "Sign in to Wenmar", timeout=30)
    check(True, "the sign-in window opened with its title")
    end = time.time() + 30
    while "/signin" not in seen and time.time() < end:
        time.sleep(0.2)
    check("/signin" in seen, "the sign-in page loaded over https")
    size = {k: int(v) for k, v in re.findall(r"(Width|Height): (\d+)", run(["xwininfo", "-id", win]))}
    check(size == {"Width": 460, "Height": 680}, "the sign-in window's content is 460 × 680: %s" % size)
    transient = run(["xprop", "-id", win, "WM_TRANSIENT_FOR"])
    check(re.search(r"0x[0-9a-f]+", transient) and int(re.search(r"0x[0-9a-f]+", transient).group(0), 16) == int(main),
          "the sign-in window is kept above the page's window")
    # It moves with the page's window.
    def position(w):
        m = re.search(r"Position: (-?\d+),(-?\d+)", run(["xdotool", "getwindowgeometry", w]))
        return (int(m.group(1)), int(m.group(2))) if m else None
    main_at, win_at = position(main), position(win)
    run(["xdotool", "windowmove", main, str(main_at[0] + 60), str(main_at[1] + 30)])
    end = time.time() + 20
    while True:
        m, w = position(main), position(win)
        moved = (m[0] - main_at[0], m[1] - main_at[1])
        followed = (w[0] - win_at[0], w[1] - win_at[1])
        if (moved != (0, 0) and moved == followed) or time.time() > end:
            break
        time.sleep(0.1)
    check(moved != (0, 0) and followed == moved,
          "the sign-in window follows the page's window: %s then %s" % (moved, followed))
    subprocess.run(["wmctrl", "-i", "-c", hex(int(win))], check=True)
    r = reports.wait(lambda r: r.get("what") == "done", timeout=60)
    logins = r["logins"]
    check(logins[0] == '__aiNative.login({"error":"Sign in with Apple is not available on Linux."})',
          "Sign in with Apple answers with the platform's error")
    check(logins[1:] == ['__aiNative.login({"cancelled":true})'],
          "closing the sign-in window gives exactly one cancellation: %s" % logins[1:])
    check(not [w for w in app.windows() if title(w) == "Sign in to Wenmar"], "the sign-in window is gone")
    check(app.running(), "the app runs on")
finally:
    app.stop()
    page.remove()
    reports.close()
    service.shutdown()
