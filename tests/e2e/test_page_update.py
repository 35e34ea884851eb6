"""A newer signed page from the companion service: the app checks the manifest six
seconds after start, downloads and stores the page, and after a reload the new page is
on screen (its window title read from X). The service is the test's own, over HTTPS
with a certificate and an Ed25519 key made here."""
import base64
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import App, Page, Reports, check, title

work = tempfile.mkdtemp(prefix="wenmar-e2e-pages-")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
        "-keyout", key, "-out", cert)
signing = os.path.join(work, "sign.pem")
openssl("genpkey", "-algorithm", "ed25519", "-out", signing)
der = subprocess.run(["openssl", "pkey", "-in", signing, "-pubout", "-outform", "DER"],
                     check=True, capture_output=True).stdout
public_key = base64.b64encode(der[-32:]).decode()


def sign(text):
    msg, sig = os.path.join(work, "msg"), os.path.join(work, "sig")
    with open(msg, "wb") as f:
        f.write(text.encode())
    openssl("pkeyutl", "-sign", "-inkey", signing, "-rawin", "-in", msg, "-out", sig)
    with open(sig, "rb") as f:
        return base64.b64encode(f.read()).decode()


reports = Reports()

# What the service publishes: version 7 of the page, which names itself in the title.
new_page = ("<!doctype html><html><head><meta charset='utf-8'><title>v7</title></head><body>"
            "<h1>downloaded</h1><script>"
            "window.webkit.messageHandlers.float.postMessage({cmd:'titles', room:'Downloaded v7'});"
            "fetch('%s/report',{method:'POST',mode:'cors',headers:{'Content-Type':'text/plain'},"
            "body:JSON.stringify({what:'new page'})});"
            "</script><!-- %s --></body></html>" % (reports.url, "x" * 1200)).encode()
sha = hashlib.sha256(new_page).hexdigest()
manifest = json.dumps({"v": 7, "sha": sha, "size": len(new_page), "shell": 2,
                       "sig": sign("7|%s|%d|2" % (sha, len(new_page)))}).encode()
seen = []
go = threading.Event()


class Service(BaseHTTPRequestHandler):
    def do_GET(self):
        seen.append(self.path)
        if self.path == "/app-page.json":
            self.reply(manifest, "application/json")
        elif self.path == "/app-page.txt?v=" + sha[:12]:
            self.reply(new_page, "text/html")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def reply(self, data, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


service = ThreadingHTTPServer(("127.0.0.1", 0), Service)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
service.socket = tls.wrap_socket(service.socket, server_side=True)
threading.Thread(target=service.serve_forever, daemon=True).start()


class Signal(BaseHTTPRequestHandler):
    """Tells the folder page when to reload: "go" once the download is announced."""

    def do_GET(self):
        data = b"go" if go.is_set() else b"wait"
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


signal = ThreadingHTTPServer(("127.0.0.1", 0), Signal)
threading.Thread(target=signal.serve_forever, daemon=True).start()

# The folder's own page: it names itself, then waits for the signal and reloads through
# the shell (a scene change reloads the page in the same web view).
page = Page(reports, """
<h1>folder</h1>
<script>
__post('float', {cmd: 'titles', room: 'Folder page'});
__report({what: 'folder page'});
(function poll() {
  fetch('http://127.0.0.1:%d/cmd').then(r => r.text()).then(t => {
    if (t === 'go') __post('float', {cmd: 'scene', v: 'room'}); else setTimeout(poll, 300);
  }).catch(() => setTimeout(poll, 300));
})();
</script>""" % signal.server_address[1])

data_home = os.path.join(work, "data")
env = {"WENMAR_SERVICE_BASE": "https://127.0.0.1:%d" % service.server_address[1],
       "WENMAR_PAGE_KEY": public_key, "WENMAR_CA_BUNDLE": cert,
       "XDG_DATA_HOME": data_home, "XDG_CONFIG_HOME": os.path.join(work, "config")}
app = App(page.dir, env=env)
try:
    reports.wait(lambda r: r.get("what") == "folder page")
    app.wait_window(lambda w: title(w) == "Wenmar · Folder page")
    check(True, "the folder's own page is on screen first")
    started = time.time()
    end = started + 60
    while time.time() < end and "[page] 新页面 7 已下载，下次启动生效" not in app.output():
        time.sleep(0.2)
    check("[page] 新页面 7 已下载，下次启动生效" in app.output(), "the download is announced")
    check(seen[:2] == ["/app-page.json", "/app-page.txt?v=" + sha[:12]], "the manifest, then the page")
    stored = os.path.join(data_home, "wenmar-page", "page-%s.html" % sha)
    with open(stored, "rb") as f:
        check(f.read() == new_page, "the page is stored under its identity")
    go.set()
    reports.wait(lambda r: r.get("what") == "new page", timeout=30)
    app.wait_window(lambda w: title(w) == "Wenmar · Downloaded v7", timeout=30)
    check(True, "after the reload the downloaded page is on screen")
finally:
    app.stop()
    page.remove()
    reports.close()
    service.shutdown()
    signal.shutdown()
    shutil.rmtree(work, ignore_errors=True)
