"""A second instance ends the first and keeps running."""
import time

from harness import App, Page, Reports, check

reports = Reports()
page = Page(reports, "<script>__report({what: 'loaded'});</script>")
first = App(page.dir)
second = None
try:
    reports.wait(lambda r: r.get("what") == "loaded")
    second = App(page.dir)
    code = first.wait_exit(timeout=20)
    check(code == 0, "the first instance ends normally when a second starts")
    reports.wait(lambda r: r.get("what") == "loaded")
    time.sleep(1.5)
    check(second.running(), "the second instance keeps running past its own notification")
finally:
    first.stop()
    if second:
        second.stop()
    page.remove()
    reports.close()
