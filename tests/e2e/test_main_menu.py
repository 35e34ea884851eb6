"""The main menu's key equivalents on our window: Control-comma opens the page's
sheet; the edit keys still edit the page's text field (they reach the page through
the menu's edit commands)."""
import time

from harness import App, Page, Reports, check, run, title

reports = Reports()
page = Page(reports, """
<input id="t" value="hello" autofocus>
<script>
window.__floatUI = function(on){ __report({what: 'ui', on: on}); };
var t = document.getElementById('t');
t.addEventListener('input', function(){ __report({what: 'text', v: t.value}); });
addEventListener('load', function(){ t.focus(); __report({what: 'loaded'}); });
</script>""")
app = App(page.dir)
try:
    reports.wait(lambda r: r.get("what") == "loaded")
    win = app.wait_window(lambda w: title(w).startswith("Wenmar · "))
    run(["xdotool", "windowactivate", "--sync", win])
    time.sleep(0.5)

    run(["xdotool", "key", "ctrl+comma"])
    r = reports.wait(lambda r: r.get("what") == "ui")
    check(r["on"] is True, "Control-comma calls __floatUI(true)")

    for key in ("ctrl+a", "ctrl+c", "End", "ctrl+v"):
        run(["xdotool", "key", key])
        time.sleep(0.2)
    r = reports.wait(lambda r: r.get("what") == "text")
    check(r["v"] == "hellohello", "select all, copy and paste edit the field (%r)" % r["v"])
    run(["xdotool", "key", "ctrl+z"])
    r = reports.wait(lambda r: r.get("what") == "text")
    check(r["v"] == "hello", "undo takes the paste back (%r)" % r["v"])
finally:
    app.stop()
    page.remove()
    reports.close()
