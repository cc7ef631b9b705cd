"""What the fake portal backend (fake_portal_backend.py) and the fake portal frontend
(fake_portal_frontend.py) share: the record, the window picker that the control file answers, the
window sources and the main loop. fake_portal_backend.py describes the environment both read."""

import ctypes
import json
import os
import signal
import subprocess
import sys
import traceback

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DEFAULT_WINDOW = {"title": "Orvalith Test Window", "width": 640, "height": 360, "fps": 30}
SOURCE_TIMEOUT_S = 10  # a source that has no node id by then is broken
WAIT_POLL_MS = 100
WINDOW_SOURCE_TYPE = 2

_record_fd = None


def plain(value):
    """D-Bus values as JSON-friendly Python ones."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.ObjectPath, dbus.String, dbus.Signature, str)):
        return str(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.types.UnixFd):
        return "fd"
    if isinstance(value, int):
        return int(value)
    return repr(value)


def record(entry):
    # One write a line on an O_APPEND descriptor: a reader never sees half a line.
    os.write(_record_fd, (json.dumps(entry, sort_keys=True) + "\n").encode())


def vardict(items):
    return dbus.Dictionary(items, signature="sv")


def no_such_property(interface, name):
    return dbus.exceptions.DBusException("No such property %s.%s" % (interface, name),
                                         name="org.freedesktop.DBus.Error.UnknownProperty")


class PropertiesObject(dbus.service.Object):
    """An object with read-only D-Bus properties: `properties` maps interface -> name -> value."""

    properties = {}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        try:
            return self.properties[interface][name]
        except KeyError:
            raise no_such_property(interface, name) from None

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return vardict(self.properties.get(interface, {}))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException(
            "Read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")


def read_control():
    path = os.environ.get("ORVALITH_PORTAL_CONTROL", "")
    control = {"pick": "share"}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            text = f.read().strip()
        if text:
            control.update(json.loads(text))
    return control


def window_from(control):
    window = dict(DEFAULT_WINDOW)
    for key in window:
        if key in control:
            window[key] = control[key]
    return window


def die_with_parent():
    # A source must not outlive the portal that started it, whatever ends that.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class WindowSource:
    """One pw_window_source process. Calls on_ready once: with its node id, or with None when it
    failed to start or was stopped before it had one."""

    def __init__(self, window, on_ready):
        self.window = window
        self.node_id = None
        self._on_ready = on_ready
        self._pending = True
        self._buffer = b""
        self.process = subprocess.Popen(
            [os.environ["ORVALITH_PORTAL_SOURCE"], window["title"], str(window["width"]),
             str(window["height"]), str(window["fps"])],
            stdout=subprocess.PIPE, preexec_fn=die_with_parent)
        self._watch = GLib.io_add_watch(self.process.stdout.fileno(),
                                        GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._on_output)
        self._timeout = GLib.timeout_add_seconds(SOURCE_TIMEOUT_S, self._on_timeout)

    def _settle(self, node_id):
        if not self._pending:
            return
        self._pending = False
        for source_id in (self._watch, self._timeout):
            if source_id is not None:
                GLib.source_remove(source_id)
        self._watch = self._timeout = None
        self.node_id = node_id
        if node_id is None:
            self._terminate()
        self._on_ready(node_id)

    def _on_output(self, fd, condition):
        self._watch = None  # every path below ends the watch
        chunk = os.read(fd, 64) if condition & GLib.IO_IN else b""
        if not chunk:
            self._settle(None)
            return False
        self._buffer += chunk
        if b"\n" not in self._buffer:
            self._watch = GLib.io_add_watch(fd, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                                            self._on_output)
            return False
        try:
            node_id = int(self._buffer.split(b"\n")[0])
        except ValueError:
            node_id = None
        self._settle(node_id)
        return False

    def _on_timeout(self):
        self._timeout = None
        self._settle(None)
        return False

    def _terminate(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self.process.stdout.closed:
            self.process.stdout.close()

    def stop(self):
        self._terminate()
        self._settle(None)


def share_window(window, abandoned, fail, shared):
    """Starts a source for the window and returns it. Once it has its node: shared(source), or
    fail(why) when it did not start or nobody waits for it any more (the source then ends)."""

    def on_ready(node_id):
        try:
            if abandoned():
                source.stop()
                fail("dialog closed")
            elif node_id is None:
                fail("window source did not start")
            else:
                shared(source)
        except Exception as e:  # a fault here must not leave the request unanswered
            traceback.print_exc()
            fail(repr(e))

    source = WindowSource(window, on_ready)
    return source


def stop_source(session_handle, source, reason):
    source.stop()
    record({"event": "source_stopped", "session": session_handle, "node_id": source.node_id,
            "reason": reason})


def stream_results(source):
    """Start's "streams": the one shared window."""
    size = dbus.Struct((dbus.Int32(source.window["width"]), dbus.Int32(source.window["height"])))
    stream = dbus.Struct((dbus.UInt32(source.node_id), vardict({
        "id": dbus.String("0"), "size": size, "source_type": dbus.UInt32(WINDOW_SOURCE_TYPE)})))
    return dbus.Array([stream], signature="(ua{sv})")


def pick_window(abandoned, answer, share):
    """The window picker, answered as the control file says: share(window), or answer(response,
    **outcome) when cancelled (1) or failed (2). While the file says wait it is read again, until
    it says otherwise or abandoned() (the dialog was closed), which fails it."""

    def decide():
        if abandoned():
            # Nobody waits for the answer any more, but the call is still to be answered.
            answer(2, error="dialog closed")
            return False
        try:
            control = read_control()
        except (OSError, ValueError) as e:
            answer(2, error="bad control file: %s" % e)
            return False
        pick = control.get("pick", "share")
        if pick == "wait":
            return True  # polled again: the test decides later
        if pick == "cancel":
            answer(1)
        elif pick == "fail":
            answer(2)
        else:
            share(window_from(control))
        return False

    if decide():
        GLib.timeout_add(WAIT_POLL_MS, decide)


def connect(usage, argc):
    """The session bus, once the arguments and the environment are right and the record is open;
    None (after saying why) when they are not."""
    global _record_fd
    if len(sys.argv) != argc:
        print("usage: " + usage, file=sys.stderr)
        return None
    if not os.access(os.environ.get("ORVALITH_PORTAL_SOURCE", ""), os.X_OK):
        print("ORVALITH_PORTAL_SOURCE must name the pw_window_source program", file=sys.stderr)
        return None
    _record_fd = os.open(os.environ["ORVALITH_PORTAL_LOG"],
                         os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    DBusGMainLoop(set_as_default=True)
    return dbus.SessionBus()


def serve(bus, name, revoke, end_all):
    """Owns `name` and runs until SIGTERM, SIGINT or the bus goes, then end_all(). SIGUSR1 calls
    revoke()."""
    loop = GLib.MainLoop()

    def shut_down():
        end_all()
        loop.quit()
        return False

    def on_revoke():
        revoke()
        return True

    # libdbus would _exit at once when the bus goes (as it does first in a teardown), leaving the
    # sources to the death signal and a parent that may not reap them: end them here instead.
    bus.set_exit_on_disconnect(False)
    bus.add_signal_receiver(shut_down, "Disconnected", "org.freedesktop.DBus.Local",
                            path="/org/freedesktop/DBus/Local")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, on_revoke)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, shut_down)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, shut_down)
    # The name last: whoever waits for it finds the objects in place.
    owned = dbus.service.BusName(name, bus, do_not_queue=True)
    loop.run()
    del owned
