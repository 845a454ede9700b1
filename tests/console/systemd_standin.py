#!/usr/bin/env python3
"""A stand-in for systemd's manager (org.freedesktop.systemd1) on a private D-Bus bus,
for the console's service control tests. It knows the units named on the command line;
any other unit loads as "not-found", as systemd's do. Starting a unit passes through
"activating" and stopping through "deactivating" for --delay-ms each. Units named with
--deny refuse start and stop with AccessDenied, units named with --deny-stop refuse stop. org.orvex.Test.Calls lists the
StartUnit/StopUnit calls received, in order.

usage: systemd_standin.py --address BUS [--delay-ms N] [--deny UNIT]... [--deny-stop UNIT]... UNIT...
"""
import argparse

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.systemd1.Manager"
UNIT = "org.freedesktop.systemd1.Unit"
SERVICE = "org.freedesktop.systemd1.Service"
PROPS = "org.freedesktop.DBus.Properties"


class NoSuchUnit(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.systemd1.NoSuchUnit"


class AccessDenied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


def unit_path(name):
    escaped = "".join(c if c.isalnum() else "_%02x" % ord(c) for c in name)
    return "/org/freedesktop/systemd1/unit/" + escaped


class Unit(dbus.service.Object):
    def __init__(self, bus, name, known):
        super().__init__(bus, unit_path(name))
        self.name, self.known, self.state = name, known, "inactive"

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == UNIT and prop == "ActiveState":
            return dbus.String(self.state)
        if interface == UNIT and prop == "LoadState":
            return dbus.String("loaded" if self.known else "not-found")
        if interface == UNIT and prop == "LoadError":
            if self.known:
                return dbus.Struct(("", ""), signature="ss")
            return dbus.Struct(("org.freedesktop.systemd1.NoSuchUnit", f"Unit {self.name} not found."),
                               signature="ss")
        if interface == SERVICE and prop == "TimeoutStartUSec":
            return dbus.UInt64(25_000_000)
        if interface == SERVICE and prop == "TimeoutStopUSec":
            return dbus.UInt64(10_000_000)
        raise dbus.DBusException(f"no property {interface}.{prop}",
                                 name="org.freedesktop.DBus.Error.UnknownProperty")


class Manager(dbus.service.Object):
    def __init__(self, bus, units, deny, deny_stop, delay_ms):
        super().__init__(bus, "/org/freedesktop/systemd1")
        self.bus, self.known, self.delay_ms = bus, set(units), delay_ms
        self.deny, self.deny_stop = set(deny), set(deny_stop)
        self.units, self.calls, self.jobs = {}, [], 0

    def unit(self, name):
        if name not in self.units:
            self.units[name] = Unit(self.bus, name, name in self.known)
        return self.units[name]

    def change(self, name, passing, final, denied):
        unit = self.unit(name)
        if not unit.known:
            raise NoSuchUnit(f"Unit {name} not found.")
        if name in denied:
            raise AccessDenied("Access denied")
        unit.state = passing

        def settle():
            unit.state = final
            return False
        GLib.timeout_add(self.delay_ms, settle)
        self.jobs += 1
        return dbus.ObjectPath(f"/org/freedesktop/systemd1/job/{self.jobs}")

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def LoadUnit(self, name):
        return dbus.ObjectPath(unit_path(self.unit(name).name))

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o")
    def StartUnit(self, name, mode):
        self.calls.append(f"StartUnit {name} {mode}")
        return self.change(name, "activating", "active", self.deny)

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o")
    def StopUnit(self, name, mode):
        self.calls.append(f"StopUnit {name} {mode}")
        return self.change(name, "deactivating", "inactive", self.deny | self.deny_stop)

    @dbus.service.method("org.orvex.Test", in_signature="", out_signature="as")
    def Calls(self):
        return self.calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--delay-ms", type=int, default=100)
    parser.add_argument("--deny", action="append", default=[])
    parser.add_argument("--deny-stop", action="append", default=[])
    parser.add_argument("units", nargs="*")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    manager = Manager(bus, args.units, args.deny, args.deny_stop, args.delay_ms)
    bus.request_name("org.freedesktop.systemd1")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
