#!/usr/bin/python3
"""A desktop-portal backend (org.freedesktop.impl.portal.ScreenCast and .RemoteDesktop) that
xdg-desktop-portal drives in tests in place of GNOME's or KDE's. The real frontend sits between
the host and this backend, so the host is tested against the D-Bus API users have.

    fake_portal_backend.py BUS_NAME

Environment:
  ORVALITH_PORTAL_SOURCE   the pw_window_source program; one is started per shared window.
  ORVALITH_PORTAL_LOG      record file, one JSON object a line, appended as it happens:
      every call as it arrives, {"call": "RemoteDesktop.NotifyKeyboardKeycode", "session": ...,
        "options": {...}, "keycode": 30, "state": 1} (its arguments by their XML names; "handle"
        for the request), also "Session.Close" and "Request.Close";
      every outcome: {"event": "started", "session", "response", and on sharing "node_id",
        "source_pid" (SIGUSR1/SIGUSR2 there change the picture), "window", "restored"},
        {"event": "revoke", "sessions": [...]}, {"event": "source_stopped", "session",
        "node_id", "reason": "closed" | "revoked" | "backend stopped"}.
  ORVALITH_PORTAL_CONTROL  control file, read when a window is to be picked (at Start):
      {"pick": "share" | "cancel" | "fail" | "wait",
       "title": "...", "width": W, "height": H, "fps": F}
    share (default) answers with a new window source of that title and size; cancel is the user
    dismissing the dialog (response 1); fail is the backend giving up (response 2); wait keeps
    the dialog open until the file says otherwise or the frontend closes the request. A missing
    file means share with the defaults below. Replace the file whole (write another, rename it)
    while a dialog may be reading it: a half-written file fails the dialog (response 2).

Persistence: when SelectSources or SelectDevices asked for persist_mode, Start's results carry
restore_data ("orvalith-test", 1, the window's title and size). Given that restore data back in a
later session's options, Start shares the same window without reading the control file.

Revoke: SIGUSR1 closes every live session as the desktop would when the user stops sharing: each
session emits Closed and its window source ends. Closing a session (Session.Close) ends its
source too. SIGTERM ends the backend and every source.
"""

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

OBJECT_PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.impl.portal.ScreenCast"
REMOTE_DESKTOP = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION = "org.freedesktop.impl.portal.Session"
REQUEST = "org.freedesktop.impl.portal.Request"
VENDOR = "orvalith-test"
RESTORE_VERSION = 1
DEFAULT_WINDOW = {"title": "Orvalith Test Window", "width": 640, "height": 360, "fps": 30}
SOURCE_TIMEOUT_S = 10  # a source that has no node id by then is broken
WAIT_POLL_MS = 100

bus = None
record_fd = None
sessions = {}  # session handle -> Session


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
    os.write(record_fd, (json.dumps(entry, sort_keys=True) + "\n").encode())


def vardict(items):
    return dbus.Dictionary(items, signature="sv")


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


def restore_data_for(window):
    data = dbus.Dictionary({"title": dbus.String(window["title"]),
                            "width": dbus.Int32(window["width"]),
                            "height": dbus.Int32(window["height"]),
                            "fps": dbus.Int32(window["fps"])}, signature="sv", variant_level=1)
    return dbus.Struct((dbus.String(VENDOR), dbus.UInt32(RESTORE_VERSION), data), signature="suv")


def window_from_restore_data(restore_data):
    """The window restore data names, or None when it is not ours (another desktop's, or old)."""
    try:
        vendor, version, data = restore_data
        if str(vendor) != VENDOR or int(version) != RESTORE_VERSION:
            return None
        return {"title": str(data["title"]), "width": int(data["width"]),
                "height": int(data["height"]), "fps": int(data["fps"])}
    except (TypeError, ValueError, KeyError):
        return None


def die_with_parent():
    # A source must not outlive the backend, whatever ends it.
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


class Request(dbus.service.Object):
    """The object the frontend may call Close on while a dialog is open."""

    def __init__(self, handle):
        super().__init__(bus, handle)
        self.handle = handle
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        record({"call": "Request.Close", "handle": self.handle})
        self.closed = True
        self.remove_from_connection()

    def done(self):
        if not self.closed:
            self.closed = True
            self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, handle, kind):
        super().__init__(bus, handle)
        self.handle = handle
        self.kind = kind  # "ScreenCast" or "RemoteDesktop"
        self.source_options = None  # SelectSources options, when a screen cast is wanted
        self.device_options = None
        self.source = None
        self.started = False
        self.live = True

    def persist_mode(self):
        modes = [int(o.get("persist_mode", 0))
                 for o in (self.source_options, self.device_options) if o is not None]
        return max(modes, default=0)

    def restore_data(self):
        for options in (self.source_options, self.device_options):
            if options is not None and "restore_data" in options:
                return options["restore_data"]
        return None

    def end(self, reason):
        if not self.live:
            return
        self.live = False
        sessions.pop(self.handle, None)
        if self.source is not None:
            self.source.stop()
            record({"event": "source_stopped", "session": self.handle,
                    "node_id": self.source.node_id, "reason": reason})
            self.source = None
        self.remove_from_connection()

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        record({"call": "Session.Close", "session": self.handle})
        self.end("closed")

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SESSION and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("No such property " + name,
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return vardict({"version": dbus.UInt32(1)} if interface == SESSION else {})


PROPERTIES = {
    SCREEN_CAST: {"AvailableSourceTypes": dbus.UInt32(7), "AvailableCursorModes": dbus.UInt32(7),
                  "version": dbus.UInt32(4)},
    # Version 1: no clipboard, which version 2 would promise to newer frontends.
    REMOTE_DESKTOP: {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(1)},
}


class RemoteDesktopEntry(dbus.service.Object):
    """RemoteDesktop's CreateSession, SelectDevices and Start. dbus-python finds a method by its
    Python name, class by class, and ScreenCast has a CreateSession and Start of its own: a
    subclass's method of another interface is passed over for the base's."""

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        return self._create_session("RemoteDesktop", handle, session_handle, app_id, options)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session_handle, app_id, options):
        return self._select("RemoteDesktop.SelectDevices", "device_options", handle,
                            session_handle, app_id, options)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        self._start("RemoteDesktop", handle, session_handle, app_id, parent_window, options, reply,
                    error)


class Portal(RemoteDesktopEntry):
    def __init__(self):
        super().__init__(bus, OBJECT_PATH)

    # -- properties the frontend reads when it starts

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        try:
            return PROPERTIES[interface][name]
        except KeyError:
            raise dbus.exceptions.DBusException(
                "No such property %s.%s" % (interface, name),
                name="org.freedesktop.DBus.Error.UnknownProperty") from None

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return vardict(PROPERTIES.get(interface, {}))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException(
            "Read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")

    # -- sessions and their dialogs

    def _select(self, call, attribute, handle, session_handle, app_id, options):
        """SelectDevices and SelectSources: remembered for Start, answered at once."""
        record({"call": call, "handle": handle, "session": session_handle, "app_id": app_id,
                "options": plain(options)})
        setattr(self._session(session_handle), attribute, options)
        return dbus.UInt32(0), vardict({})

    def _create_session(self, kind, handle, session_handle, app_id, options):
        record({"call": kind + ".CreateSession", "handle": handle, "session": session_handle,
                "app_id": app_id, "options": plain(options)})
        sessions[session_handle] = Session(session_handle, kind)
        return dbus.UInt32(0), vardict({"session_id": dbus.String(session_handle)})

    def _session(self, session_handle):
        session = sessions.get(session_handle)
        if session is None:
            raise dbus.exceptions.DBusException("No such session " + session_handle,
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        return session

    def _start(self, kind, handle, session_handle, app_id, parent_window, options, reply, error):
        record({"call": kind + ".Start", "handle": handle, "session": session_handle,
                "app_id": app_id, "parent_window": parent_window, "options": plain(options)})
        session = sessions.get(session_handle)
        if session is None or session.started:
            error(dbus.exceptions.DBusException("Session %s cannot start" % session_handle,
                                                name="org.freedesktop.DBus.Error.Failed"))
            return
        session.started = True
        request = Request(handle)

        answered = []

        def answer(response, results, **outcome):
            if answered:
                return
            answered.append(response)
            request.done()
            record(dict({"event": "started", "session": session_handle, "response": response},
                        **outcome))
            reply(dbus.UInt32(response), vardict(results))

        results = {}
        if session.kind == "RemoteDesktop":
            types = int((session.device_options or {}).get("types", 3))
            results["devices"] = dbus.UInt32(types & 3)
        if session.source_options is None:
            answer(0, results, restored=False)  # input only: there is nothing to pick
            return

        restored = None
        if session.restore_data() is not None:
            restored = window_from_restore_data(session.restore_data())

        def share(window):
            def on_ready(node_id):
                try:
                    answer_with(node_id)
                except Exception as e:  # a fault here must not leave the request unanswered
                    traceback.print_exc()
                    answer(2, {}, error=repr(e))

            def answer_with(node_id):
                if not session.live or request.closed:
                    source.stop()
                    answer(2, {}, error="dialog closed")
                    return
                if node_id is None:
                    session.source = None
                    answer(2, {}, error="window source did not start")
                    return
                size = dbus.Struct((dbus.Int32(window["width"]), dbus.Int32(window["height"])))
                stream = dbus.Struct((dbus.UInt32(node_id), vardict({
                    "id": dbus.String("0"), "size": size, "source_type": dbus.UInt32(2)})))
                results["streams"] = dbus.Array([stream], signature="(ua{sv})")
                persist_mode = session.persist_mode()
                if persist_mode:
                    results["persist_mode"] = dbus.UInt32(persist_mode)
                    results["restore_data"] = restore_data_for(window)
                answer(0, results, restored=restored is not None, node_id=node_id,
                       source_pid=source.process.pid, window=window)

            source = WindowSource(window, on_ready)
            session.source = source

        if restored is not None:
            share(restored)
            return

        def decide():
            if request.closed or not session.live:
                # Nobody waits for the answer any more, but the frontend's call is still open.
                answer(2, {}, error="dialog closed")
                return False
            try:
                control = read_control()
            except (OSError, ValueError) as e:
                answer(2, {}, error="bad control file: %s" % e)
                return False
            pick = control.get("pick", "share")
            if pick == "wait":
                return True  # polled again: the test decides later
            if pick == "cancel":
                answer(1, {})
            elif pick == "fail":
                answer(2, {})
            else:
                share(window_from(control))
            return False

        if decide():
            GLib.timeout_add(WAIT_POLL_MS, decide)

    # -- ScreenCast

    @dbus.service.method(SCREEN_CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        return self._create_session("ScreenCast", handle, session_handle, app_id, options)

    @dbus.service.method(SCREEN_CAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session_handle, app_id, options):
        return self._select("ScreenCast.SelectSources", "source_options", handle,
                            session_handle, app_id, options)

    @dbus.service.method(SCREEN_CAST, in_signature="oossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        self._start("ScreenCast", handle, session_handle, app_id, parent_window, options, reply,
                    error)

    # -- RemoteDesktop (CreateSession, SelectDevices and Start are in RemoteDesktopEntry)

    def _notify(self, method, session_handle, options, **args):
        record(dict({"call": "RemoteDesktop." + method, "session": session_handle,
                     "options": plain(options)}, **{k: plain(v) for k, v in args.items()}))
        session = self._session(session_handle)
        if not session.started:
            raise dbus.exceptions.DBusException("Session not started",
                                                name="org.freedesktop.DBus.Error.Failed")

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerMotion(self, session_handle, options, dx, dy):
        self._notify("NotifyPointerMotion", session_handle, options, dx=dx, dy=dy)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}udd", out_signature="")
    def NotifyPointerMotionAbsolute(self, session_handle, options, stream, x, y):
        self._notify("NotifyPointerMotionAbsolute", session_handle, options, stream=stream, x=x,
                     y=y)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="")
    def NotifyPointerButton(self, session_handle, options, button, state):
        self._notify("NotifyPointerButton", session_handle, options, button=button, state=state)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerAxis(self, session_handle, options, dx, dy):
        self._notify("NotifyPointerAxis", session_handle, options, dx=dx, dy=dy)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}ui", out_signature="")
    def NotifyPointerAxisDiscrete(self, session_handle, options, axis, steps):
        self._notify("NotifyPointerAxisDiscrete", session_handle, options, axis=axis, steps=steps)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session_handle, options, keycode, state):
        self._notify("NotifyKeyboardKeycode", session_handle, options, keycode=keycode,
                     state=state)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        self._notify("NotifyKeyboardKeysym", session_handle, options, keysym=keysym, state=state)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}uudd", out_signature="")
    def NotifyTouchDown(self, session_handle, options, stream, slot, x, y):
        self._notify("NotifyTouchDown", session_handle, options, stream=stream, slot=slot, x=x,
                     y=y)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}uudd", out_signature="")
    def NotifyTouchMotion(self, session_handle, options, stream, slot, x, y):
        self._notify("NotifyTouchMotion", session_handle, options, stream=stream, slot=slot, x=x,
                     y=y)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}u", out_signature="")
    def NotifyTouchUp(self, session_handle, options, slot):
        self._notify("NotifyTouchUp", session_handle, options, slot=slot)

    # -- revoke and shutdown

    def revoke(self):
        record({"event": "revoke", "sessions": sorted(sessions)})
        for session in list(sessions.values()):
            session.Closed()
            session.end("revoked")
        return True


def main():
    global bus, record_fd
    if len(sys.argv) != 2:
        print("usage: fake_portal_backend.py BUS_NAME", file=sys.stderr)
        return 2
    if not os.access(os.environ.get("ORVALITH_PORTAL_SOURCE", ""), os.X_OK):
        print("ORVALITH_PORTAL_SOURCE must name the pw_window_source program", file=sys.stderr)
        return 2
    record_fd = os.open(os.environ["ORVALITH_PORTAL_LOG"],
                        os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal()
    loop = GLib.MainLoop()

    def shut_down():
        for session in list(sessions.values()):
            session.end("backend stopped")
        loop.quit()
        return False

    # libdbus would _exit at once when the bus goes (as it does first in a teardown), leaving the
    # sources to the death signal and a parent that may not reap them: end them here instead.
    bus.set_exit_on_disconnect(False)
    bus.add_signal_receiver(shut_down, "Disconnected", "org.freedesktop.DBus.Local",
                            path="/org/freedesktop/DBus/Local")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, portal.revoke)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, shut_down)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, shut_down)
    # The name last: whoever waits for it finds the objects in place.
    name = dbus.service.BusName(sys.argv[1], bus, do_not_queue=True)
    loop.run()
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
