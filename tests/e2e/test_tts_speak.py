"""The development page has her speak: with the tiny generated voice installed as the
user's "voice", its Speak button speaks a two-sentence text through the real app, and
the page shows the request's events as they come: start, one "seg" per sentence, end."""
import json
import os
import re
import shutil
import subprocess
import tempfile

from harness import App, Page, Reports, check

source = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
web = os.path.join(source, "web")

# The voice, where a user installs one.
data = tempfile.mkdtemp(prefix="wenmar-tts-data-")
parts = os.path.join(data, "parts")
subprocess.run(["/usr/bin/python3", os.path.join(source, "tests", "fixtures", "make_voices.py"), parts],
               check=True, stdout=subprocess.DEVNULL)
voice = os.path.join(data, "Wenmar", "voices", "voice")
os.makedirs(voice)
for name in ("model.onnx", "vocoder.onnx", "tokens.txt", "lexicon.txt"):
    shutil.copy(os.path.join(parts, "matcha", name), voice)
with open(os.path.join(voice, "voice.json"), "w") as f:
    json.dump({"name": "小暖"}, f, ensure_ascii=False)

with open(os.path.join(web, "index.html")) as f:
    dev_body = re.search(r"<body>(.*)</body>", f.read(), re.S).group(1)
extra = {}
for name in ("dev.js", "dev-tts.js"):
    with open(os.path.join(web, name)) as f:
        extra[name] = f.read()

# Once the voice list names her voice, type the text and press Speak; report when the
# page's box shows the end.
driver = """
<script>
(function () {
  var f = function (id) { return document.getElementById(id); };
  var asked = false, spoke = false;
  var timer = setInterval(function () {
    var voices = window.__log.filter(function (l) { return l.indexOf('__ttsNative.on({"list":[{') === 0; });
    if (!asked) { asked = true; window.__post('tts', {cmd: 'voices', lang: 'zh-CN'}); }
    if (!spoke && voices.length) {
      spoke = true;
      f('tts-text').value = '你好。你好你好！';
      f('btn-tts-speak').click();
    }
    if (spoke && /\\bend\\b/.test(f('tts-events').textContent)) {
      clearInterval(timer);
      __report({what: 'done', box: f('tts-events').textContent, log: window.__log});
    }
  }, 50);
})();
</script>"""

reports = Reports()
page = Page(reports, dev_body + driver, extra=extra)
app = App(page.dir, env={"XDG_DATA_HOME": data})
try:
    r = reports.wait(lambda r: r.get("what") == "done", timeout=90)
    lines = r["box"].strip().split("\n")
    kinds = [l.split(" ")[0] for l in lines]
    check(kinds == ["model", "start", "seg", "seg", "end"], "the page shows model, start, two seg and end: %r" % lines)
    check(lines[0] == "model 中文专属", "the Chinese local voice speaks")
    check(lines[2].startswith("seg 0+3 ") and lines[3].startswith("seg 3+5 "),
          "each seg names its sentence by UTF-16 position: %r" % lines[2:4])
    events = [json.loads(l[len("__ttsNative.on("):-1]) for l in r["log"] if l.startswith("__ttsNative.on(")]
    ids = {e.get("id") for e in events if e.get("type") in ("start", "seg", "end")}
    check(ids == {"dev-tts-1"}, "every event carries the request's id")
    check(app.running(), "the app still runs")
finally:
    app.stop()
    page.remove()
    reports.close()
    shutil.rmtree(data, ignore_errors=True)
