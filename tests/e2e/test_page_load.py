"""The page loads over "kivo" with its flags; "titles" retitles the ordinary window."""
from harness import App, Page, Reports, check, title

reports = Reports()
page = Page(reports, """
<h1 id="hVer">e2e</h1>
<script>
fetch('kivo://app/data/info.json').then(r => r.json()).then(info => {
  __report({what: 'loaded', href: location.href, secure: window.isSecureContext,
            float: window.__KIVO_FLOAT || 0, shell: window.__KIVO_SHELL, bin: window.__KIVO_BIN,
            nat: window.__KIVO_NATSCROLL, noapple: window.__WENMAR_NOAPPLE, info: info});
  __post('float', {cmd: 'titles', room: 'Sofa e2e', stage: 'Room e2e'});
});
</script>""", extra={"data/info.json": '{"n": 7}'})
app = App(page.dir)
try:
    r = reports.wait(lambda r: r.get("what") == "loaded")
    check(r["href"] == "kivo://app/index.html", "the page is loaded from kivo://app/index.html")
    check(r["secure"] is True, "kivo pages are a secure context")
    check(r["info"] == {"n": 7}, "a file of the page folder is served over kivo")
    check(r["float"] == 0 and r["shell"] == 1 and r["bin"] == 1 and r["noapple"] == 1,
          "the ordinary window's page has the shell flags and not the float flags")
    check(r["nat"] in (0, 1), "the natural-scrolling flag is set")
    w = app.wait_window(lambda w: title(w) == "Wenmar · Sofa e2e")
    check(True, "the ordinary window is retitled by the page's titles")
finally:
    app.stop()
    page.remove()
    reports.close()
