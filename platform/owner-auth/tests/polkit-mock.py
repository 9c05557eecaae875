#!/usr/bin/env python3
# A private system bus with python-dbusmock's polkitd template on it. Arguments: the action ids it
# allows. Prints the bus address on one line, serves until its standard input closes.
import subprocess
import sys

import dbus
import dbusmock
from dbusmock import DBusTestCase

DBusTestCase.start_system_bus()
import os  # noqa: E402  (the address exists only once the bus runs)

server, mock = DBusTestCase.spawn_server_template('polkitd', {}, stdout=subprocess.DEVNULL)
mock.SetAllowed(dbus.Array(sys.argv[1:], signature='s'), dbus_interface=dbusmock.MOCK_IFACE)
print(os.environ['DBUS_SYSTEM_BUS_ADDRESS'], flush=True)
sys.stdin.read()
server.terminate()
server.wait()
DBusTestCase.stop_dbus(DBusTestCase.system_bus_pid)
