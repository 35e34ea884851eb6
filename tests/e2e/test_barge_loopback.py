"""Barge-in with loudspeakers: live listening with barge-in while her system voice speaks,
and her voice comes back into the microphone (a loopback of the speaker into the
microphone, 10 dB down). With the user silent, seven sentences give no "barge" and no
"final", from her first words on the new streams; then a flite "user" talks over an
eighth at full level (about 9 dB over her echo) and is heard: a "barge"."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import App, Page, Reports, check
from loopback import barge_page, loop_speaker_into_mic, pactl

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

tmp = tempfile.mkdtemp(prefix="wenmar-barge-")
user_wav = os.path.join(tmp, "user.wav")
subprocess.run(["flite", "-voice", "rms", "-t", USER, "-o", user_wav], check=True)

loop = loop_speaker_into_mic(ECHO_DB)
reports = page = app = player = None
try:
    check(loop, "a loopback from the speaker into the microphone, her echo %.0f dB down" % ECHO_DB)

    reports = Reports()
    page = Page(reports, barge_page(HERS))
    app = App(page.dir)
    seen = []
    info = reports.wait(lambda r: r.get("what") == "speech" and r["e"].get("type") == "info", timeout=60)
    check(info["e"].get("echoCancel") is True, "listening with echo cancellation: %r" % info["e"])
    while True:
        r = reports.wait(timeout=90)
        seen.append(r)
        if r.get("what") == "done" and r["sentence"] == 6:
            break
    events = [r["e"] for r in seen if r.get("what") == "speech"]
    check(sum(1 for r in seen if r.get("what") == "her") == 7, "she spoke seven sentences")
    check(not any(e.get("type") == "nobarge" for e in events), "barge-in stayed on")
    barges = [r["sentence"] for r in seen if r.get("what") == "speech" and r["e"].get("type") == "barge"]
    check(not barges, "no barge while the user is silent: %r" % barges)
    finals = [e.get("text") for e in events if e.get("type") == "final"]
    check(not finals, "her echo is no final of the user: %r" % finals)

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
    if loop:
        pactl("unload-module", loop)
    shutil.rmtree(tmp, ignore_errors=True)
