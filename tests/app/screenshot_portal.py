"""A stand-in for the desktop's screenshot portal on the test's own session bus.

Owns org.freedesktop.portal.Desktop, answers org.freedesktop.portal.Screenshot (version 2) and,
for each Screenshot call, prints one JSON line {"parent", "options"} and answers on the request
object the caller expects with the picture named on the command line.
Use: screenshot_portal.py PICTURE.png   (prints "ready" once the name is owned)
"""

import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
REQUEST = "org.freedesktop.portal.Request"


class Request(dbus.service.Object):
    @dbus.service.method(REQUEST)
    def Close(self):
        pass


def send_response(bus, path, destination, uri):
    # Sent to the caller alone, as the desktop's portal does: libportal adds no match rule for it.
    message = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
    message.set_destination(destination)
    message.append(dbus.UInt32(0), {"uri": dbus.String(uri)}, signature="ua{sv}")
    bus.send_message(message)


class Portal(dbus.service.Object):
    def __init__(self, bus, picture):
        super().__init__(bus, PATH)
        self.bus = bus
        self.picture = picture
        self.requests = []

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent, options, sender):
        token = str(options.get("handle_token", "t0"))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.requests.append(Request(self.bus, path))
        print(json.dumps({"parent": str(parent), "options": {str(k): bool(v) if isinstance(v, dbus.Boolean)
                                                               else str(v) for k, v in options.items()}}), flush=True)

        def answer():
            send_response(self.bus, path, sender, "file://" + self.picture)
            return False

        GLib.timeout_add(50, answer)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == SCREENSHOT and prop == "version":
            return dbus.UInt32(2, variant_level=1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(2)} if interface == SCREENSHOT else {}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    Portal(bus, sys.argv[1])
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP, lambda *a: loop.quit())
    loop.run()
    del name


if __name__ == "__main__":
    main()
