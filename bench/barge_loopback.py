"""Barge-in with loudspeakers on the real app, on the session's private PulseAudio: she
speaks a greeting and five sentences with a system voice while live listening with
barge-in runs, and her voice comes back into the microphone (a loopback of the speaker,
ECHO dB down). Counted: "barge"s and "final"s while the user is silent over the greeting
and the five sentences, from her first words on the new streams, and
whether a flite "user" speaking over a sixth sentence is a "barge" (and how long after
he began).

    tests/harness/session python3 bench/barge_loopback.py build/dev/wenmar [runs] [echo dB]
    (defaults: 3 runs, echo 15 dB down; WENMAR_BENCH_CANCELLER=webrtc|webrtc-high|...
    picks another canceller, WENMAR_BENCH_GATE=off leaves the speech gate out)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import App, Page, Reports  # noqa: E402
from loopback import barge_page, loop_speaker_into_mic, pactl  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
ECHO_DB = float(sys.argv[3]) if len(sys.argv) > 3 else 15.0


def check(cond, what):
    if not cond:
        raise RuntimeError(what)

HERS = [
    "Good evening.",
    "The lighthouse stood on a rock at the end of the bay.",
    "Every evening the keeper climbed the stairs.",
    "He lit the lamp and watched the sea turn dark.",
    "Ships passed slowly on their way to the harbour.",
    "Some nights the fog was thick and grey.",
    "A small cat lived with him in the tower, and she liked to sleep beside the warm lamp "
    "while the wind blew around the old stone walls all night long.",
]
USER = "please tell me what time it is"


def one(user_wav):
    result = {}
    loop = loop_speaker_into_mic(ECHO_DB)
    check(loop, "a loopback from the speaker into the microphone, her echo %.0f dB down" % ECHO_DB)

    reports = Reports()
    page = Page(reports, barge_page(HERS))
    app = App(page.dir)
    player = None
    try:
        seen = []
        info = reports.wait(lambda r: r.get("what") == "speech" and r["e"].get("type") == "info", timeout=30)
        check(info["e"].get("echoCancel") is True, "listening with echo cancellation: %r" % info["e"])
        # Five sentences, the user silent.
        while True:
            r = reports.wait(timeout=60)
            seen.append(r)
            if r.get("what") == "done" and r["sentence"] == 5:
                break
        counted = seen
        events = [r["e"] for r in seen if r.get("what") == "speech"]
        barges = [r for r in counted if r.get("what") == "speech" and r["e"].get("type") == "barge"]
        finals = [r["e"]["text"] for r in counted if r.get("what") == "speech" and r["e"].get("type") == "final"]
        spoken = sum(1 for r in counted if r.get("what") == "her")
        check(spoken == 6, "she spoke her greeting and five sentences: %d" % spoken)
        check(not any(e.get("type") == "nobarge" for e in events), "barge-in stayed on: %r" % events)
        result["false"] = len(set(r["sentence"] for r in barges))
        result["where"] = sorted(set(r["sentence"] for r in barges))
        result["finals"] = finals

        # The user talks over the sixth.
        reports.wait(lambda r: r.get("what") == "her" and r["sentence"] == 6, timeout=60)
        time.sleep(1.0)
        began = time.time()
        player = subprocess.Popen(["paplay", "--device=micfeed", user_wav])
        r = reports.wait(lambda r: (r.get("what") == "speech" and r["e"].get("type") == "barge")
                         or (r.get("what") == "done" and r["sentence"] == 6), timeout=60)
        result["real"] = r.get("what") == "speech"
        result["after"] = time.time() - began if result["real"] else None
        check(app.running(), "the app still runs")
    finally:
        if player:
            player.wait()
        app.stop()
        page.remove()
        reports.close()
        if loop:
            pactl("unload-module", loop)
    return result


tmp = tempfile.mkdtemp(prefix="wenmar-barge-")
try:
    user_wav = os.path.join(tmp, "user.wav")
    subprocess.run(["flite", "-voice", "rms", "-t", USER, "-o", user_wav], check=True)
    results = [one(user_wav) for _ in range(RUNS)]
finally:
    shutil.rmtree(tmp, ignore_errors=True)
print("echo %.0f dB down, canceller %s, gate %s; %d runs of 6 sentences with the user silent, then one with the user"
      % (ECHO_DB, os.environ.get("WENMAR_BENCH_CANCELLER", "speex"), os.environ.get("WENMAR_BENCH_GATE", "on"), RUNS))
for k, r in enumerate(results, 1):
    print("run %d: false barges %d / 6 %s, finals while the user was silent %r, user heard over her: %s%s"
          % (k, r["false"], "(sentence %s)" % ", ".join(map(str, r["where"])) if r["where"] else "", r["finals"],
             "yes" if r["real"] else "no",
             " (%.2f s after he began)" % r["after"] if r["after"] is not None else ""))
print("false barges %d / %d sentences; real barges %d / %d"
      % (sum(r["false"] for r in results), 6 * RUNS, sum(1 for r in results if r["real"]), RUNS))
