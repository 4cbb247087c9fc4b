#!/usr/bin/python3
"""Prints, as JSON, the buttons of one application's accessibility tree read over AT-SPI:
{"found": bool, "pages": n, "buttons": [names...], "unnamed": [paths...]}. Argument: the
application's name.

The window's own tree is read through pyatspi. WebKit keeps the page's tree in its web process
under a D-Bus name of its own; GTK before 4.14 cannot link it below the web view, so that tree is
read from the accessibility bus directly, through the same AT-SPI interfaces."""
import json
import sys
import xml.etree.ElementTree as ET

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, Gio, GLib  # noqa: E402

BUTTON_ROLES = {"push button", "toggle button", "button"}
LIMIT = 20000
ACCESSIBLE = "org.a11y.atspi.Accessible"
WEBKIT_ROOTS = "/org/a11y/webkit/accessible"


def walk_pyatspi(node, path, out, seen):
    if node is None or seen[0] > LIMIT:
        return
    seen[0] += 1
    try:
        role = node.getRoleName()
        name = (node.name or "").strip()
        count = node.childCount
    except Exception:  # an object that went away while we read it
        return
    here = f"{path}/{role}"
    if role in BUTTON_ROLES:
        (out["buttons"].append(name) if name else out["unnamed"].append(here))
    for i in range(count):
        try:
            walk_pyatspi(node.getChildAtIndex(i), here, out, seen)
        except Exception:
            continue


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), 0, -1, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


def call(bus, name, path, iface, method, args=None):
    return bus.call_sync(name, path, iface, method, args, None, 0, 3000, None).unpack()


def webkit_roots(bus):
    names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            xml = call(bus, name, WEBKIT_ROOTS, "org.freedesktop.DBus.Introspectable", "Introspect")[0]
        except GLib.Error:
            continue
        for node in ET.fromstring(xml).findall("node"):
            yield name, f"{WEBKIT_ROOTS}/{node.get('name')}"


def walk_dbus(bus, name, path, trail, out, seen):
    if seen[0] > LIMIT:
        return
    seen[0] += 1
    def read(method, *args, default=None):
        try:
            return call(bus, name, path, *args)[0] if method is None else call(bus, name, path, ACCESSIBLE, method)[0]
        except GLib.Error:  # an object that went away, or one without that member
            return default

    # the page's objects answer GetRole; their role names may be empty
    role = Atspi.role_get_name(Atspi.Role(read("GetRole", default=0))) or read("GetRoleName", default="")
    label = read(None, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ACCESSIBLE, "Name")), default="")
    children = read("GetChildren", default=[])
    here = f"{trail}/{role}"
    if role in BUTTON_ROLES:
        label = (label or "").strip()
        (out["buttons"].append(label) if label else out["unnamed"].append(here))
    for child_name, child_path in children:
        walk_dbus(bus, child_name or name, child_path, here, out, seen)


def main():
    wanted = sys.argv[1]
    out = {"found": False, "pages": 0, "buttons": [], "unnamed": []}
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == wanted:
            out["found"] = True
            walk_pyatspi(app, "", out, [0])
    bus = a11y_bus()
    for name, path in webkit_roots(bus):
        out["pages"] += 1
        walk_dbus(bus, name, path, "page", out, [0])
    print(json.dumps(out))


main()
