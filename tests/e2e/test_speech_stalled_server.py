"""A sound server that stops answering (SIGSTOP) does not freeze the app: while a "start"
on "speech" waits on it, the page's "float" questions keep being answered, the page then
hears the microphone error, and once the server answers again a "start" listens.

The server is the test's own (by pid, output to a log file), so that stopping it holds up
nothing else of the session; it is resumed and ended however the test ends."""
import json
import os
import signal
import subprocess
import tempfile
import time

from harness import App, Page, Reports, check

# Generous for a loaded machine: a server wait is 2 s.
MOST_HELD = 0.5

folder = tempfile.mkdtemp(prefix="wenmar-stalled-e2e-")
socket = os.path.join(folder, "native")
log = open(os.path.join(folder, "server.log"), "w")
env = {"HOME": folder, "XDG_RUNTIME_DIR": folder, "XDG_CONFIG_HOME": os.path.join(folder, "config"),
       "PATH": "/usr/bin:/bin"}
server = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "--disable-shm=yes",
                           "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                           "-L", "module-null-sink sink_name=out rate=48000",
                           "-L", "module-null-sink sink_name=feed rate=48000",
                           "-L", "module-remap-source source_name=mic master=feed.monitor"],
                          env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
address = "unix:" + socket


def pactl(*args):
    return subprocess.run(["timeout", "5", "pactl"] + list(args), env=dict(os.environ, PULSE_SERVER=address),
                          capture_output=True, text=True)


for _ in range(100):
    if pactl("info").returncode == 0 and "mic" in pactl("list", "short", "sources").stdout:
        break
    time.sleep(0.05)
pactl("set-default-source", "mic")

# The float scene, where "float" questions are answered.
defaults = os.path.join(os.environ["XDG_CONFIG_HOME"], "wenmar", "defaults.json")
os.makedirs(os.path.dirname(defaults), exist_ok=True)
with open(defaults, "w") as f:
    json.dump({"sceneMode": "float"}, f)

reports = Reports()
# The page asks "where" every 20 ms; the longest wait between two answers is what the
# app's main thread was held up at most (plus one question's round trip).
page = Page(reports, """<script>
window.__speech = {on: function (e) { __report({what: 'speech', e: e}); }};
var last = performance.now(), held = 0;
window.__floatWhere = function () { var t = performance.now(); held = Math.max(held, t - last); last = t; };
setInterval(function () { __post('float', {cmd: 'where'}); }, 20);
(function poll() {
  fetch('%s/cmd').then(function (r) { return r.json(); }).then(function (c) {
    if (c.ch) __post(c.ch, c.body);
    if (c.held === 'reset') { held = 0; last = performance.now(); }
    if (c.held === 'tell') __report({what: 'held', ms: Math.max(held, performance.now() - last)});
    setTimeout(poll, 50);
  }).catch(function () { setTimeout(poll, 50); });
})();
addEventListener('load', function () { __report({what: 'loaded'}); });
</script>""".replace("%s", reports.url))


def command(c):
    reports.commands.put(c)


def speech(cmd, **more):
    body = {"cmd": cmd, "mode": "hold", "lang": "en-US"}
    body.update(more)
    command({"ch": "speech", "body": body})


def event(types, timeout):
    return reports.wait(lambda r: r.get("what") == "speech" and r["e"].get("type") in types, timeout=timeout)["e"]


app = App(page.dir, env={"PULSE_SERVER": address})
try:
    reports.wait(lambda r: r.get("what") == "loaded")
    command({"held": "reset"})
    time.sleep(0.5)
    command({"held": "tell"})
    held = reports.wait(lambda r: r.get("what") == "held", timeout=10)["ms"] / 1000.0
    check(held < MOST_HELD, "the page's \"where\" is answered (every %.0f ms at most)" % (held * 1000))
    # Once with the server answering: the modules are loaded and the server is known.
    speech("start")
    e = event(("state", "error"), 30)
    check(e == {"type": "state", "listening": True}, "a \"start\" listens on the test's server: %s" % e)
    speech("cancel")
    event(("state",), 10)
    time.sleep(0.5)

    server.send_signal(signal.SIGSTOP)
    command({"held": "reset"})
    time.sleep(0.3)
    began = time.time()
    speech("start")
    e = event(("error", "state"), 30)
    took = time.time() - began
    command({"held": "tell"})
    held = reports.wait(lambda r: r.get("what") == "held", timeout=10)["ms"] / 1000.0
    print("# stalled server: the page's questions waited %.0f ms at most; the error came after %.1f s"
          % (held * 1000, took))
    check(e.get("type") == "error" and e.get("message", "").startswith("麦克风打不开："),
          "a stalled server ends the \"start\" with the microphone error: %s" % e)
    check(held < MOST_HELD, "the app kept answering the page meanwhile (held up %.0f ms at most)" % (held * 1000))

    server.send_signal(signal.SIGCONT)
    speech("start")
    e = event(("state", "error"), 30)
    check(e == {"type": "state", "listening": True}, "once the server answers again, a \"start\" listens: %s" % e)
    speech("cancel")
    check(app.running(), "the app runs on")
finally:
    server.send_signal(signal.SIGCONT)
    app.stop()
    server.kill()
    os.remove(defaults)
    server.wait()
    log.close()
    page.remove()
    reports.close()
    subprocess.run(["rm", "-rf", folder])
