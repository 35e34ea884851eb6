"""Barge-in with loudspeakers: live listening with barge-in while her system voice speaks,
and her voice comes back into the microphone (a loopback of the speaker into the
microphone, 10 dB down). With the user silent, five sentences give no "barge"; then a
flite "user" talks over a sixth at full level (about 9 dB over her echo) and is heard: a
"barge".

The two sentences before the five are not counted: the shared engine's playback stream
is new then, and until its timing is known where her voice is looked for in the
reference can be far off."""
import json
import os
import shutil
import subprocess
import tempfile
import time

from harness import App, Page, Reports, check

ECHO_DB = 10.0
HERS = [
    "Good evening.",
    "I have a story for you.",
    "The lighthouse stood on a rock at the end of the bay.",
    "Every evening the keeper climbed the stairs.",
    "He lit the lamp and watched the sea turn dark.",
    "Ships passed slowly on their way to the harbour.",
    "Some nights the fog was thick and grey.",
    "A small cat lived with him in the tower, and she liked to sleep beside the warm lamp "
    "while the wind blew around the old stone walls all night long.",
]
USER = "please tell me what time it is"

page_js = """
<script>
(function () {
  var hers = %s, at = 0, talking = false, began = false;
  function speak() {
    window.__post('tts', {cmd: 'speak', id: 's' + at, text: hers[at], lang: 'en-US'});
  }
  window.__speech = {on: function (e) {
    __report({what: 'speech', e: e, sentence: at, talking: talking});
    if (e.type === 'state' && e.listening && !began) { began = true; setTimeout(speak, 500); }
  }};
  window.__ttsNative = {on: function (e) {
    if (e.type === 'start') {
      talking = true;
      window.__post('speech', {cmd: 'talk', on: true, text: hers[at]});
      __report({what: 'her', sentence: at});
    }
    if (e.type === 'end') {
      talking = false;
      window.__post('speech', {cmd: 'talk', on: false});
      __report({what: 'done', sentence: at});
      at += 1;
      if (at < hers.length) setTimeout(speak, 1200);
    }
  }};
  window.__post('speech', {cmd: 'start', mode: 'live', barge: true, lang: 'en-US'});
})();
</script>""" % json.dumps(HERS)


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), capture_output=True, text=True).stdout.strip()


tmp = tempfile.mkdtemp(prefix="wenmar-barge-")
user_wav = os.path.join(tmp, "user.wav")
subprocess.run(["flite", "-voice", "rms", "-t", USER, "-o", user_wav], check=True)

loop = pactl("load-module", "module-loopback", "source=speaker.monitor", "sink=micfeed", "latency_msec=30")
reports = page = app = player = None
try:
    check(loop.isdigit(), "a loopback from the speaker into the microphone: %r" % loop)
    turned = False
    for _ in range(100):
        line = [l for l in pactl("list", "short", "sink-inputs").splitlines() if "module-loopback" in l]
        if line:
            pactl("set-sink-input-volume", line[0].split("\t")[0], "%.4f" % (10 ** (-ECHO_DB / 20)))
            turned = True
            break
        time.sleep(0.1)
    check(turned, "her echo %.0f dB down" % ECHO_DB)

    reports = Reports()
    page = Page(reports, page_js)
    app = App(page.dir)
    seen = []
    info = reports.wait(lambda r: r.get("what") == "speech" and r["e"].get("type") == "info", timeout=60)
    check(info["e"].get("echoCancel") is True, "listening with echo cancellation: %r" % info["e"])
    while True:
        r = reports.wait(timeout=90)
        seen.append(r)
        if r.get("what") == "done" and r["sentence"] == 6:
            break
    counted = [r for r in seen if r.get("sentence", 0) >= 2]
    events = [r["e"] for r in counted if r.get("what") == "speech"]
    check(sum(1 for r in counted if r.get("what") == "her") == 5, "she spoke five sentences after the first two")
    check(not any(e.get("type") == "nobarge" for e in events), "barge-in stayed on")
    barges = [r["sentence"] for r in counted if r.get("what") == "speech" and r["e"].get("type") == "barge"]
    check(not barges, "no barge while the user is silent: %r" % barges)

    reports.wait(lambda r: r.get("what") == "her" and r["sentence"] == 7, timeout=90)
    time.sleep(1.0)
    player = subprocess.Popen(["paplay", "--device=micfeed", user_wav])
    r = reports.wait(lambda r: (r.get("what") == "speech" and r["e"].get("type") == "barge")
                     or (r.get("what") == "done" and r["sentence"] == 7), timeout=90)
    check(r.get("what") == "speech", "the user talking over her is a barge")
    check(app.running(), "the app still runs")
finally:
    if player:
        player.wait()
    if app:
        app.stop()
    if page:
        page.remove()
    if reports:
        reports.close()
    if loop.isdigit():
        pactl("unload-module", loop)
    shutil.rmtree(tmp, ignore_errors=True)
