"""The page's media may start without a gesture: an AudioContext made at load runs, so a
WebAudio track can go into the page's own recording (a suspended one stops the recorder
from writing anything at all)."""
from harness import App, Page, Reports, check

reports = Reports()
page = Page(reports, """<script>
var ac = new AudioContext(), osc = ac.createOscillator(), dest = ac.createMediaStreamDestination();
osc.connect(dest);
osc.start();
setTimeout(function () { __report({what: 'state', state: ac.state, time: ac.currentTime}); }, 1500);
</script>""")
app = App(page.dir)
try:
    r = reports.wait(lambda r: r.get("what") == "state", timeout=30)
    print("AudioContext: %s, %.2f s of media time" % (r["state"], r["time"]))
    check(r["state"] == "running" and r["time"] > 0.5, "an AudioContext runs without a gesture")
finally:
    app.stop()
    reports.close()
    page.remove()
