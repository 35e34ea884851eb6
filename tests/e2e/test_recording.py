"""The development page records its own canvas with WebKit's MediaRecorder; Stop (the
page's recorder.stop()) makes a movie with the microphone's sound in the videos folder."""
import json
import os
import shutil
import subprocess
import tempfile

from harness import REPORT_JS, App, Reports, check

src = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RUNS = 3  # recorder.stop() repeats its last fragment in most runs, not in all

work = tempfile.mkdtemp(prefix="wenmar-rec-e2e-")
page_dir = os.path.join(work, "web")
shutil.copytree(os.path.join(src, "web"), page_dir)

# The videos folder comes from the user's XDG folders.
config = os.path.join(work, "config")
videos = os.path.join(work, "videos")
os.makedirs(config)
with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
    f.write('XDG_VIDEOS_DIR="%s"\n' % videos)

reports = Reports()
# A driver after the page's own scripts: it hears the studio's messages, notes when each
# chunk goes out, and presses the buttons: Record, 3 s once the recorder runs, Stop, as
# often as asked.
driver = REPORT_JS % reports.url + """<script>
var before = window.__studio.on, post = window.__post, chunks = [];
window.__post = function (ch, body) {
  if (body && body.cmd === 'rec_chunk') chunks.push([performance.now(), body.data.length]);
  // 3 s of recording from the moment the page's recorder has started.
  if (body && body.cmd === 'rec_began') setTimeout(window.__stop, 3000);
  return post(ch, body);
};
window.__studio.on = function (m) {
  before(m);
  __report({what: 'studio', m: m, status: document.getElementById('rec-status').textContent});
};
window.__record = function () {
  chunks = [];
  window.__t0 = performance.now();
  document.getElementById('rec-mode').value = 'mirror';
  document.getElementById('btn-rec-record').click();
};
window.__stop = function () {
  __report({what: 'chunks', chunks: chunks.slice(), t0: window.__t0, status: document.getElementById('rec-status').textContent});
  document.getElementById('btn-rec-stop').click();
};
setInterval(function () {
  fetch('%s/cmd').then(function (r) { return r.json(); }).then(function (c) { if (c.go) window.__record(); });
}, 200);
__report({what: 'ready'});
</script>""" % reports.url
index = os.path.join(page_dir, "index.html")
with open(index) as f:
    html = f.read()
with open(index, "w") as f:
    f.write(html.replace("</body>", driver + "</body>"))


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type:format=duration",
                          "-of", "json", path], capture_output=True, text=True).stdout
    info = json.loads(out or "{}")
    return ({s["codec_type"]: s["codec_name"] for s in info.get("streams", [])},
            float(info.get("format", {}).get("duration", 0)))


app = App(page_dir, env={"XDG_CONFIG_HOME": config})
try:
    reports.wait(lambda r: r.get("what") == "ready")
    names = set()
    for run in range(RUNS):
        reports.commands.put({"go": True})
        r = reports.wait(lambda r: r.get("what") == "studio" and r["m"].get("type") == "reply")
        check(r["m"].get("ok") is True and r["m"].get("id") == run + 1, "Record starts recording %d" % (run + 1))
        r = reports.wait(lambda r: r.get("what") == "chunks", timeout=20)
        times = [t for t, _ in r["chunks"]]
        gaps = [b - a for a, b in zip(times, times[1:])]
        print("chunks: %d in 3 s, %d base64 bytes, first %d ms after Record, gaps %s ms" % (
            len(times), sum(n for _, n in r["chunks"]), round(times[0] - r["t0"]) if times else -1,
            [round(g) for g in gaps]))
        check(len(times) >= 3, "the page's recorder streams its bytes while it records (%s)" % r["status"])
        r = reports.wait(lambda r: r.get("what") == "studio" and r["m"].get("type") in ("saved", "error"), timeout=60)
        check(r["m"].get("type") == "saved" and r["m"].get("where") == "movies", "Stop saves the movie: %s" % r["m"])
        name = r["m"]["name"]
        check(name.startswith("Wenmar ") and name.endswith(".mp4") and name not in names, "a new dated file name")
        names.add(name)
        path = os.path.join(videos, "Wenmar", name)
        streams, duration = probe(path)
        print("saved %s: %s, %.2f s" % (name, streams, duration))
        check(streams == {"video": "h264", "audio": "aac"}, "the movie holds H.264 and AAC")
        check(duration >= 2.5, "the movie lasts at least 2.5 s")
        decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                                capture_output=True, text=True)
        check(decode.returncode == 0 and not decode.stderr.strip(), "the movie decodes with no error: %s"
              % decode.stderr.strip()[:300])
finally:
    app.stop()
    reports.close()
    subprocess.run(["rm", "-rf", work])
