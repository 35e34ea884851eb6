"""The development page speaks English with no local voice installed: the Speak box,
with its page language set to en-US, has a female system voice (espeak-ng) say the text
through the real app, and shows the events: model, start, the words, end."""
import json
import os
import re
import shutil
import tempfile

from harness import App, Page, Reports, check

source = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
web = os.path.join(source, "web")
data = tempfile.mkdtemp(prefix="wenmar-sysvoice-data-")  # no voices here

with open(os.path.join(web, "index.html")) as f:
    dev_body = re.search(r"<body>(.*)</body>", f.read(), re.S).group(1)
extra = {}
for name in ("dev.js", "dev-tts.js"):
    with open(os.path.join(web, name)) as f:
        extra[name] = f.read()

TEXT = "Hello there, how are you?"
driver = """
<script>
(function () {
  var f = function (id) { return document.getElementById(id); };
  var spoke = false;
  var timer = setInterval(function () {
    if (!spoke && f('btn-tts-speak')) {
      spoke = true;
      f('tts-text').value = %s;
      f('tts-lang').value = 'en-US';
      f('btn-tts-speak').click();
    }
    if (spoke && /\\bend\\b/.test(f('tts-events').textContent)) {
      clearInterval(timer);
      __report({what: 'done', box: f('tts-events').textContent, log: window.__log});
    }
  }, 50);
})();
</script>""" % json.dumps(TEXT)

reports = Reports()
page = Page(reports, dev_body + driver, extra=extra)
app = App(page.dir, env={"XDG_DATA_HOME": data})
try:
    r = reports.wait(lambda r: r.get("what") == "done", timeout=90)
    lines = r["box"].strip().split("\n")
    kinds = [l.split(" ")[0] for l in lines]
    check(lines[0].startswith("model 系统女声 "), "a female system voice speaks: %r" % lines[:1])
    check(kinds[1] == "start" and kinds[-1] == "end", "start first, end last: %r" % lines)
    words = [int(l.split(" ")[1]) for l in lines if l.startswith("word ")]
    check(words == [0, 6, 13, 17, 21], "one word event at each word start: %r" % words)
    events = [json.loads(l[len("__ttsNative.on("):-1]) for l in r["log"] if l.startswith("__ttsNative.on(")]
    model = [e for e in events if e.get("type") == "model"][0]
    check(model["say"] == "en-US" and model["page"] == "en-US" and model["rate"] == 0, "the model event: %r" % model)
    check(app.running(), "the app still runs")
finally:
    app.stop()
    page.remove()
    reports.close()
    shutil.rmtree(data, ignore_errors=True)
