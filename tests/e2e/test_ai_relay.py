"""The development page keeps a key on the device and has a request relayed: it saves a
key, relays a request to a provider stand-in on 127.0.0.1 with the key in a header it
names, and shows the answer. The page only ever learns which providers have a key."""
import json
import os
import re
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import App, Page, Reports, check

KEY = "sk-e2e-7f3a"
ANSWER = {"choices": [{"message": {"content": "你好 from the stand-in\u2028second line"}}]}
ANSWER_TEXT = json.dumps(ANSWER, ensure_ascii=False)

seen = []


def secret_tool(verb):
    return subprocess.run(["secret-tool", verb, "service", "com.tolvanek.mirlet.shell.ai", "account", "openai"],
                          capture_output=True, text=True).stdout


class Provider(BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        seen.append({"path": self.path, "auth": self.headers.get("Authorization"),
                     "type": self.headers.get("Content-Type"), "body": self.rfile.read(n).decode()})
        data = ANSWER_TEXT.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass


provider = ThreadingHTTPServer(("127.0.0.1", 0), Provider)
threading.Thread(target=provider.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/v1/chat/completions" % provider.server_address[1]

# The development page as it ships, with a driver that fills in its form and presses
# its buttons: save the key, then relay once the report lists it.
web = os.path.join(os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "web")
with open(os.path.join(web, "index.html")) as f:
    dev_body = re.search(r"<body>(.*)</body>", f.read(), re.S).group(1)
with open(os.path.join(web, "dev.js")) as f:
    dev_js = f.read()

driver = """
<script>
(function () {
  var f = function (id) { return document.getElementById(id); };
  var keyReports = function () {
    return window.__log.filter(function (l) { return l.indexOf('__aiNative.keys(') === 0; });
  };
  f('ai-provider').value = 'openai';
  f('ai-key').value = '  %(key)s \\n';
  f('btn-ai-setKey').click();
  var step = 0;
  var timer = setInterval(function () {
    var reports = keyReports(), last = reports[reports.length - 1] || '';
    if (step === 0 && last.indexOf('"openai":true') >= 0) {
      step = 1;
      f('ai-url').value = %(url)s;
      f('ai-body').value = '{"model":"m","messages":[{"role":"user","content":"hi"}]}';
      f('btn-ai-request').click();
    } else if (step === 1 && f('ai-answer').textContent) {
      clearInterval(timer);
      __report({what: 'done', answer: f('ai-answer').textContent, log: window.__log,
                page: document.body.innerText});
    }
  }, 50);
})();
</script>""" % {"key": KEY, "url": json.dumps(url)}

reports = Reports()
page = Page(reports, dev_body + driver, extra={"dev.js": dev_js})
app = App(page.dir)
try:
    r = reports.wait(lambda r: r.get("what") == "done", timeout=60)
    check(len(seen) == 1 and seen[0]["path"] == "/v1/chat/completions", "the request reached the local provider")
    check(seen[0]["auth"] == "Bearer " + KEY, "the stored key, trimmed, went into the header the page named")
    check(seen[0]["type"] == "application/json" and '"content":"hi"' in seen[0]["body"],
          "the page's body and content type went as given")
    check(r["answer"] == "dev-1 200\n" + ANSWER_TEXT, "the page shows the provider's whole answer, unbroken")
    reports_seen = [l for l in r["log"] if l.startswith("__aiNative.keys(")]
    check(len(reports_seen) == 1 and '"openai":true' in reports_seen[0] and '"nativeLogin":true' in reports_seen[0],
          "the keys report lists the saved provider and the capabilities")
    check(KEY not in json.dumps(r["log"]) and KEY not in r["page"], "no key ever reached the page")
    app.stop()
    check(KEY not in app.output(), "no key in the app's output")
    # The session's keyring is unlocked: the key lives there and no key file is made.
    check(secret_tool("lookup") == KEY, "the key is kept in the session's keyring")
    data = os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share"))
    check(not os.path.exists(os.path.join(data, "Wenmar", "keys.json")), "no key file while the keyring works")
finally:
    app.stop()
    secret_tool("clear")
    page.remove()
    reports.close()
    provider.shutdown()
