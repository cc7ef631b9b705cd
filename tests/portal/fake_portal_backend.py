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
    file means share with the defaults (DEFAULT_WINDOW in fake_portal_common.py). Replace the
    file whole (write another, rename it) while a dialog may be reading it: a half-written file
    fails the dialog (response 2).

Persistence: when SelectSources or SelectDevices asked for persist_mode, Start's results carry
restore_data ("orvalith-test", 1, the window's title and size). Given that restore data back in a
later session's options, Start shares the same window without reading the control file.

Revoke: SIGUSR1 closes every live session as the desktop would when the user stops sharing: each
session emits Closed and its window source ends. Closing a session (Session.Close) ends its
source too. SIGTERM ends the backend and every source.
"""

import sys

import dbus
import dbus.service

sys.dont_write_bytecode = True  # no compiled files beside the sources
from fake_portal_common import (PropertiesObject, connect, pick_window, plain,  # noqa: E402
                                record, serve, share_window, stop_source, stream_results, vardict)

OBJECT_PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.impl.portal.ScreenCast"
REMOTE_DESKTOP = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION = "org.freedesktop.impl.portal.Session"
REQUEST = "org.freedesktop.impl.portal.Request"
VENDOR = "orvalith-test"
RESTORE_VERSION = 1

bus = None
sessions = {}  # session handle -> Session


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


class Session(PropertiesObject):
    properties = {SESSION: {"version": dbus.UInt32(1)}}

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
        source, self.source = self.source, None
        if source is not None:
            stop_source(self.handle, source, reason)
        self.remove_from_connection()

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        record({"call": "Session.Close", "session": self.handle})
        self.end("closed")

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


PROPERTIES = {
    SCREEN_CAST: {"AvailableSourceTypes": dbus.UInt32(7), "AvailableCursorModes": dbus.UInt32(7),
                  "version": dbus.UInt32(4)},
    # Version 1: no clipboard, which version 2 would promise to newer frontends.
    REMOTE_DESKTOP: {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(1)},
}


class RemoteDesktopEntry(PropertiesObject):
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
    properties = PROPERTIES  # the frontend reads them once, when it starts

    def __init__(self):
        super().__init__(bus, OBJECT_PATH)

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

        def answer(response, results=None, **outcome):
            if answered:
                return
            answered.append(response)
            request.done()
            record(dict({"event": "started", "session": session_handle, "response": response},
                        **outcome))
            reply(dbus.UInt32(response), vardict(results or {}))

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

        def abandoned():
            return not session.live or request.closed

        def fail(why):
            session.source = None
            answer(2, error=why)

        def shared(source):
            results["streams"] = stream_results(source)
            persist_mode = session.persist_mode()
            if persist_mode:
                results["persist_mode"] = dbus.UInt32(persist_mode)
                results["restore_data"] = restore_data_for(source.window)
            answer(0, results, restored=restored is not None, node_id=source.node_id,
                   source_pid=source.process.pid, window=source.window)

        def share(window):
            session.source = share_window(window, abandoned, fail, shared)

        if restored is not None:
            share(restored)
        else:
            pick_window(abandoned, answer, share)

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


def main():
    global bus
    bus = connect("fake_portal_backend.py BUS_NAME", 2)
    if bus is None:
        return 2
    portal = Portal()

    def end_all():
        for session in list(sessions.values()):
            session.end("backend stopped")

    serve(bus, sys.argv[1], portal.revoke, end_all)
    return 0


if __name__ == "__main__":
    sys.exit(main())
