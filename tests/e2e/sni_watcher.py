"""A StatusNotifierWatcher of the test's own, on the session bus. It prints one JSON
line per registered item; on each line "dump" read from stdin it prints the menu
layout (com.canonical.dbusmenu GetLayout) of the newest item as a JSON line, and on
"click N" it chooses the menu entry N as a tray host would."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
items = []


def say(obj):
    print(json.dumps(obj, ensure_ascii=False), flush=True)


class Watcher(dbus.service.Object):
    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        items.append((name, path))
        say({"registered": name, "path": path})
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def props(self):
        return {"IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in items], signature="s")}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.props()[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props()


def node(n):
    _id, props, children = n
    out = {k: (bool(v) if isinstance(v, dbus.Boolean) else str(v) if isinstance(v, dbus.String) else int(v))
           for k, v in props.items() if k in ("label", "type", "enabled", "toggle-type", "toggle-state", "visible")}
    out["id"] = int(_id)
    if children:
        out["children"] = [node(c) for c in children]
    return out


def menu():
    name, path = items[-1]
    props = dbus.Interface(bus.get_object(name, path), dbus.PROPERTIES_IFACE)
    menu_path = props.Get("org.kde.StatusNotifierItem", "Menu")
    return props, dbus.Interface(bus.get_object(name, menu_path), "com.canonical.dbusmenu")


def click(n):
    _props, m = menu()
    m.Event(dbus.Int32(n), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))
    say({"clicked": n})


def dump():
    props, m = menu()
    _rev, layout = m.GetLayout(0, -1, [])
    say({"layout": node(layout), "title": str(props.Get("org.kde.StatusNotifierItem", "Title"))})


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words:
        try:
            if words[0] == "dump":
                dump()
            elif words[0] == "click":
                click(int(words[1]))
        except Exception as e:  # noqa: BLE001 - the test reads the failure
            say({"error": str(e)})
    return True


watcher = Watcher(bus, "/StatusNotifierWatcher")
name = dbus.service.BusName(WATCHER, bus)
say({"ready": True})
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
