"""The development page turns the camera on and receives her user's face: a video made
from a face photograph stands in for the camera (WENMAR_CAMERA), the page gets
"camera" "ok" true and then "face" messages with the face values."""
import os
import re
import shutil
import subprocess
import tempfile

from harness import App, Page, Reports, check

root = os.environ.get("WENMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
web = os.path.join(root, "web")
with open(os.path.join(web, "index.html")) as f:
    dev_body = re.search(r"<body>(.*)</body>", f.read(), re.S).group(1)
extra = {}
for name in os.listdir(web):
    if name.endswith(".js"):
        with open(os.path.join(web, name)) as f:
            extra[name] = f.read()

tmp = tempfile.mkdtemp(prefix="wenmar-studio-")
video = os.path.join(tmp, "face.avi")
subprocess.run(["/usr/bin/python3", os.path.join(root, "tests", "fixtures", "make_face_video.py"), video,
                "--seconds", "30"], check=True)

driver = """
<script>
(function () {
  document.getElementById('btn-studio-camera').click();
  var timer = setInterval(function () {
    var s = window.__studioSeen;
    if (s.faces >= 10) {
      clearInterval(timer);
      document.getElementById('btn-studio-camera').click();
      __report({what: 'done', camera: s.camera, faces: s.faces, last: s.last,
                shown: document.getElementById('studio-face').innerText});
    }
  }, 50);
})();
</script>"""

reports = Reports()
page = Page(reports, dev_body + driver, extra=extra)
app = App(page.dir, env={"WENMAR_CAMERA": 'filesrc location="%s" ! decodebin' % video})
try:
    r = reports.wait(lambda r: r.get("what") == "done", timeout=90)
    check(r["camera"][:1] == [{"type": "camera", "ok": True}], "the page heard \"camera\" \"ok\" true")
    last = r["last"]
    check(r["faces"] >= 10 and last["ok"] is True and last.get("pose") == "lm", "\"face\" messages came")
    check(all(k in last for k in ("open", "width", "eyeL", "eyeR", "smile", "browL", "browR", "yaw", "roll", "pitch")),
          "the face carries every value")
    check(abs(last["roll"]) < 0.15 and 0.2 < last["width"] < 0.7, "the values are plausible for the photograph")
    check("roll" in r["shown"], "the development page shows the values")
finally:
    app.stop()
    page.remove()
    reports.close()
    shutil.rmtree(tmp, ignore_errors=True)
