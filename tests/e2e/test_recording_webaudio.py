"""A page records a canvas with a WebAudio track, without any gesture: its media may
start by itself, so the AudioContext runs and the recorder writes bytes."""
from harness import App, Page, Reports, check

reports = Reports()
page = Page(reports, """<canvas id="c" width="160" height="120"></canvas><script>
var c = document.getElementById('c'), g = c.getContext('2d'), n = 0;
setInterval(function () { g.fillStyle = (n++ % 2) ? '#234' : '#8fd'; g.fillRect(0, 0, 160, 120); }, 33);
var ac = new AudioContext(), osc = ac.createOscillator(), dest = ac.createMediaStreamDestination();
osc.connect(dest);
osc.start();
var stream = c.captureStream(30);
stream.addTrack(dest.stream.getAudioTracks()[0]);
var bytes = 0, r;
try {
  r = new MediaRecorder(stream, { mimeType: 'video/mp4' });
  r.ondataavailable = function (e) { bytes += e.data.size; };
  r.onstop = function () { __report({what: 'done', bytes: bytes, state: ac.state, type: r.mimeType}); };
  r.start(500);
  setTimeout(function () { r.stop(); }, 2500);
} catch (e) {
  __report({what: 'done', bytes: -1, error: String(e), state: ac.state});
}
</script>""")
app = App(page.dir)
try:
    r = reports.wait(lambda r: r.get("what") == "done", timeout=40)
    print("recorded: %s" % r)
    check(r.get("state") == "running", "the page's AudioContext runs without a gesture")
    check(r.get("bytes", 0) > 1000, "the recorder writes the canvas and its WebAudio track")
finally:
    app.stop()
    reports.close()
    page.remove()
