"""The page's own audio and video play and seek from "kivo": an element in the page's
markup, one with a <source>, one whose src is set by script and new Audio(url). A file
the folder lacks still fails as a missing file does."""
import os
import subprocess
import tempfile

from harness import App, Page, Reports, check

work = tempfile.mkdtemp(prefix="wenmar-media-")
video, sound = os.path.join(work, "v.webm"), os.path.join(work, "a.wav")
ff = ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi"]
subprocess.run(ff + ["-i", "testsrc=size=160x120:rate=25", "-t", "3", "-c:v", "libvpx", "-b:v", "200k", video], check=True)
subprocess.run(ff + ["-i", "sine=frequency=440:duration=3", sound], check=True)

reports = Reports()
page = Page(reports, """
<video id="markup" src="v.webm" preload="auto" muted></video>
<audio id="sourced" preload="auto"><source src="media/a.wav" type="audio/wav"></audio>
<script>
function played(name, el) {
  return new Promise(function (done) {
    var errors = 0;
    el.addEventListener('error', function () { errors++; });
    var seek = function () { el.currentTime = 1.5; };
    // The markup's elements may have their metadata before the page's load event.
    if (el.readyState >= 1) seek(); else el.addEventListener('loadedmetadata', seek);
    el.addEventListener('seeked', function () {
      done({name: name, ok: true, duration: el.duration, at: el.currentTime, errors: errors});
    });
    setTimeout(function () {
      done({name: name, ok: false, errors: errors, code: el.error && el.error.code, src: el.currentSrc});
    }, 20000);
  });
}
addEventListener('load', function () {
  var scripted = document.createElement('video');
  scripted.preload = 'auto';
  scripted.src = 'v.webm';
  var made = new Audio('media/a.wav');
  made.preload = 'auto';
  var missing = document.createElement('video');
  missing.src = 'nothing-here.webm';
  var missingFailed = new Promise(function (done) {
    missing.addEventListener('error', function () { done(missing.error && missing.error.code); });
    setTimeout(function () { done(null); }, 20000);
  });
  Promise.all([played('markup', document.getElementById('markup')),
               played('sourced', document.getElementById('sourced')),
               played('scripted', scripted), played('new Audio', made), missingFailed])
    .then(function (r) { __report({what: 'media', results: r.slice(0, 4), missing: r[4]}); });
});
</script>""", extra={"v.webm": open(video, "rb").read(), "media/a.wav": open(sound, "rb").read()})

app = App(page.dir)
try:
    r = reports.wait(lambda r: r.get("what") == "media", timeout=60)
    for m in r["results"]:
        check(m["ok"] and abs(m["duration"] - 3) < 0.2 and abs(m["at"] - 1.5) < 0.2 and m["errors"] == 0,
              "%s plays from the page folder and seeks: %s" % (m["name"], m))
    check(r["missing"] is not None, "a file the folder lacks still fails (code %s)" % r["missing"])
finally:
    app.stop()
    page.remove()
    reports.close()
    subprocess.run(["rm", "-rf", work])
