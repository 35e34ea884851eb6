"""The development page's Record/Stop make a movie in the videos folder with the real app."""
import os
import shutil
import subprocess
import tempfile

from harness import REPORT_JS, App, Reports, check

src = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

work = tempfile.mkdtemp(prefix="wenmar-rec-e2e-")
# The development page itself, with the sample picture it sends.
page_dir = os.path.join(work, "web")
shutil.copytree(os.path.join(src, "web"), page_dir)
sample = os.path.join(page_dir, "rec-sample.mp4")
subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=320x240:rate=30", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", sample],
               check=True)

# The videos folder comes from the user's XDG folders.
config = os.path.join(work, "config")
videos = os.path.join(work, "videos")
os.makedirs(config)
with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
    f.write('XDG_VIDEOS_DIR="%s"\n' % videos)

reports = Reports()
# A driver after the page's own scripts: it hears the studio's messages and presses the buttons.
driver = REPORT_JS % reports.url + """<script>
var before = window.__studio.on;
window.__studio.on = function (m) { before(m); __report({what: 'studio', m: m}); };
__report({what: 'ready'});
document.getElementById('btn-rec-record').click();
setTimeout(function () { document.getElementById('btn-rec-stop').click(); }, 1500);
</script>"""
index = os.path.join(page_dir, "index.html")
with open(index) as f:
    html = f.read()
with open(index, "w") as f:
    f.write(html.replace("</body>", driver + "</body>"))
app = App(page_dir, env={"XDG_CONFIG_HOME": config})
try:
    reports.wait(lambda r: r.get("what") == "ready")
    r = reports.wait(lambda r: r.get("what") == "studio" and r["m"].get("type") == "reply")
    check(r["m"] == {"type": "reply", "id": 1, "ok": True}, "Record starts a recording")
    r = reports.wait(lambda r: r.get("what") == "studio" and r["m"].get("type") in ("saved", "error"), timeout=60)
    check(r["m"].get("type") == "saved" and r["m"].get("where") == "movies", "Stop saves the movie: %s" % r["m"])
    name = r["m"]["name"]
    check(name.startswith("Wenmar ") and name.endswith(".mp4"), "the file name has the date pattern")
    path = os.path.join(videos, "Wenmar", name)
    check(os.path.isfile(path) and os.path.getsize(path) > 1000, "the movie is in the videos folder's Wenmar")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path],
                           capture_output=True, text=True).stdout.split()
    check("h264" in probe, "the movie holds the page's picture")
finally:
    app.stop()
    reports.close()
    subprocess.run(["rm", "-rf", work])
