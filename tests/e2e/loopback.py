"""Her voice back in the microphone, on the session's private PulseAudio: a loopback of
the speaker into the microphone's feed, and a page that listens live with barge-in while
she speaks the given sentences with a system voice, one after another. Used by the e2e
test of barge-in and by its bench on the real app."""
import json
import subprocess
import time

PAGE_JS = """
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
</script>"""


def barge_page(hers):
    return PAGE_JS % json.dumps(hers)


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), capture_output=True, text=True).stdout.strip()


def loop_speaker_into_mic(echo_db):
    """The loopback's module index, its stream turned echo_db down; None when it could
    not be made or turned (then nothing is left loaded)."""
    loop = pactl("load-module", "module-loopback", "source=speaker.monitor", "sink=micfeed", "latency_msec=30")
    if not loop.isdigit():
        return None
    for _ in range(100):
        line = [l for l in pactl("list", "short", "sink-inputs").splitlines() if "module-loopback" in l]
        if line:
            pactl("set-sink-input-volume", line[0].split("\t")[0], "%.4f" % (10 ** (-echo_db / 20)))
            return loop
        time.sleep(0.1)
    pactl("unload-module", loop)
    return None
