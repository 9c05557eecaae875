#!/usr/bin/env python3
# A Secret Service with no keyring on a private session bus: every store asks to create the default
# keyring, and the prompt holds its answer for a while before the person "dismisses" it.
# Arguments: the seconds the prompt holds its answer. Prints the bus address on one line, serves
# until its standard input closes.
import subprocess
import sys
import threading

from gi.repository import Gio, GLib

HOLD = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
SERVICE = '/org/freedesktop/secrets'
PROMPT = '/org/freedesktop/secrets/prompt/p1'
SESSION = '/org/freedesktop/secrets/session/s1'

XML = '''
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="CreateCollection">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="alias" type="s" direction="in"/>
      <arg name="collection" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window-id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>
'''


def main():
    daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def complete():
        bus.emit_signal(None, PROMPT, 'org.freedesktop.Secret.Prompt', 'Completed',
                        GLib.Variant('(bv)', (True, GLib.Variant('o', '/'))))
        return False

    def call(connection, sender, path, interface, method, params, invocation):
        if method == 'OpenSession':
            if params[0] != 'plain':
                invocation.return_dbus_error('org.freedesktop.DBus.Error.NotSupported', 'plain only')
            else:
                invocation.return_value(GLib.Variant('(vo)', (GLib.Variant('s', ''), SESSION)))
        elif method == 'CreateCollection':
            invocation.return_value(GLib.Variant('(oo)', ('/', PROMPT)))
        elif method == 'SearchItems':
            invocation.return_value(GLib.Variant('(aoao)', ([], [])))
        elif method == 'ReadAlias':
            invocation.return_value(GLib.Variant('(o)', ('/',)))
        elif method == 'Prompt':
            invocation.return_value(None)
            GLib.timeout_add(int(HOLD * 1000), complete)
        else:
            invocation.return_value(None)

    def get(connection, sender, path, interface, name):
        return GLib.Variant('ao', [])

    bus.register_object(SERVICE, info.interfaces[0], call, get, None)
    bus.register_object(PROMPT, info.interfaces[1], call, None, None)
    bus.register_object(SESSION, info.interfaces[2], call, None, None)

    def owned(*_):
        print(address, flush=True)

    Gio.bus_own_name_on_connection(bus, 'org.freedesktop.secrets', Gio.BusNameOwnerFlags.NONE, owned, None)

    def wait_for_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    loop.run()
    daemon.terminate()
    daemon.wait()


main()
