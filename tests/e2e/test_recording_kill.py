"""A recording cut short by a kill is not lost: killed 3 s into the development page's
recording, the program saves that recording's movie at its next start."""
import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import REPORT_JS, App, Reports, check

src = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

work = tempfile.mkdtemp(prefix="wenmar-rec-kill-")
page_dir = os.path.join(work, "web")
shutil.copytree(os.path.join(src, "web"), page_dir)
tmp = os.path.join(work, "tmp")  # the recordings' private folders lie here
os.makedirs(tmp)
config = os.path.join(work, "config")
videos = os.path.join(work, "videos")
os.makedirs(config)
with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
    f.write('XDG_VIDEOS_DIR="%s"\n' % videos)

reports = Reports()
# Records with the microphone once asked, and says when the page's recorder has started.
driver = REPORT_JS % reports.url + """<script>
var post = window.__post;
window.__post = function (ch, body) {
  if (body && body.cmd === 'rec_began') __report({what: 'began'});
  return post(ch, body);
};
setInterval(function () {
  fetch('%s/cmd').then(function (r) { return r.json(); }).then(function (c) {
    if (!c.go) return;
    document.getElementById('rec-mode').value = 'mirror';
    document.getElementById('btn-rec-record').click();
  });
}, 200);
__report({what: 'ready'});
</script>""" % reports.url
index = os.path.join(page_dir, "index.html")
with open(index) as f:
    html = f.read()
with open(index, "w") as f:
    f.write(html.replace("</body>", driver + "</body>"))
env = {"XDG_CONFIG_HOME": config, "TMPDIR": tmp}


def leftovers():
    return glob.glob(os.path.join(tmp, "wenmar-studio-*"))


def movies():
    return glob.glob(os.path.join(videos, "Wenmar", "*.mp4"))


app = App(page_dir, env=env)
try:
    reports.wait(lambda r: r.get("what") == "ready")
    reports.commands.put({"go": True})
    reports.wait(lambda r: r.get("what") == "began", timeout=20)
    time.sleep(3)
    os.kill(app.proc.pid, signal.SIGKILL)
    app.proc.wait(timeout=10)
    check(len(leftovers()) == 1 and not movies(), "the kill leaves the recording in its private folder")
    for p in glob.glob(os.path.join(leftovers()[0], "*")):
        print("left: %s %d bytes" % (os.path.basename(p), os.path.getsize(p)))
finally:
    app.stop()

app = App(page_dir, env=env)
try:
    end = time.time() + 60
    while time.time() < end and (not movies() or leftovers()):
        time.sleep(0.2)
    found = movies()
    check(len(found) == 1, "the next start saves one movie: %s" % found)
    check(os.path.basename(found[0]).startswith("Wenmar ") and found[0].endswith(".mp4"), "under the usual name")
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration",
                          "-of", "json", found[0]], capture_output=True, text=True).stdout
    info = json.loads(out or "{}")
    streams = {s["codec_type"]: s["codec_name"] for s in info.get("streams", [])}
    duration = float(info.get("format", {}).get("duration", 0))
    print("recovered: %s, %.2f s" % (streams, duration))
    check(streams.get("video") == "h264", "it holds the page's picture")
    check("audio" in streams, "and the sound recorded before the kill")
    check(duration >= 2, "it lasts at least 2 s")
    check(not leftovers(), "the private folder is gone")
finally:
    app.stop()
    reports.close()
    subprocess.run(["rm", "-rf", work])
