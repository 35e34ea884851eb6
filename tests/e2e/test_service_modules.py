"""The heavy services stay out of the start: after the page has loaded, none of their
libraries is mapped; the first "start" on "speech" loads the recognizer and audio
modules. A copy of the program without its modules still shows the page, and each
service answers as unavailable instead of ending the app."""
import os
import shutil
import tempfile
import time

from harness import APP, App, Page, Reports, check

HEAVY = ("wenmar-recognizers.so", "wenmar-audio.so", "wenmar-media.so", "wenmar-vision.so",
         "wenmar-sysvoice.so", "libonnxruntime", "libsherpa-onnx", "libpocketsphinx", "libopencv_dnn",
         "libavcodec", "libespeak-ng", "libpulse.so", "libspeexdsp", "libwebrtc_audio_processing", "libcurl")


def mapped(pid):
    with open("/proc/%d/maps" % pid) as f:
        text = f.read()
    return {name for name in HEAVY if name in text}


reports = Reports()
page = Page(reports, """<script>
window.__speech = {on: function (e) { __report({what: 'speech', e: e}); }};
window.__ttsNative = {on: function (e) { __report({what: 'tts', e: e}); }};
addEventListener('load', function () { __report({what: 'loaded'}); });
(function poll() {
  fetch('%s/cmd').then(function (r) { return r.json(); }).then(function (c) {
    if (c.ch) __post(c.ch, c.body);
    setTimeout(poll, 100);
  }).catch(function () { setTimeout(poll, 100); });
})();
</script>""".replace("%s", reports.url))


def command(ch, body):
    reports.commands.put({"ch": ch, "body": body})


# 1. The real program with its modules.
app = App(page.dir)
try:
    reports.wait(lambda r: r.get("what") == "loaded")
    time.sleep(1.0)
    check(mapped(app.proc.pid) == set(), "no heavy service library is loaded by the start: %s" % mapped(app.proc.pid))
    command("speech", {"cmd": "start", "mode": "hold", "lang": "en-US"})
    reports.wait(lambda r: r.get("what") == "speech" and r["e"].get("type") in ("state", "error"), timeout=30)
    now = mapped(app.proc.pid)
    check({"wenmar-recognizers.so", "wenmar-audio.so"} <= now, "listening loads the recognizer and audio modules")
    check("wenmar-vision.so" not in now and "wenmar-media.so" not in now, "and nothing else")
    command("speech", {"cmd": "cancel"})
finally:
    app.stop()

# 2. A copy without its modules.
folder = tempfile.mkdtemp(prefix="wenmar-nomodules-")
lone = os.path.join(folder, "wenmar")
shutil.copy(APP, lone)
app = App(page.dir, app=lone)
try:
    reports.wait(lambda r: r.get("what") == "loaded")
    command("speech", {"cmd": "start", "mode": "hold", "lang": "en-US"})
    r = reports.wait(lambda r: r.get("what") == "speech" and r["e"].get("type") == "error", timeout=30)
    check(True, "listening without its module answers with an error: %s" % r["e"].get("message"))
    command("tts", {"cmd": "speak", "id": "t1", "text": "Hello there.", "lang": "en-US"})
    reports.wait(lambda r: r.get("what") == "tts" and r["e"].get("type") == "end", timeout=30)
    check(True, "speaking without a voice module still ends with \"end\"")
    time.sleep(0.5)
    check(app.running(), "the app runs on")
    check("module cannot be loaded" in app.output(), "the missing module is said on standard error")
finally:
    app.stop()
    shutil.rmtree(folder, ignore_errors=True)
    page.remove()
    reports.close()
