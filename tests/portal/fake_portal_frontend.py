#!/usr/bin/python3
"""A desktop portal (org.freedesktop.portal.Desktop) that remembers shared windows: RemoteDesktop
version 2, whose sessions persist through SelectDevices' persist_mode and restore_token. The real
frontend in the tests (xdg-desktop-portal 1.16) offers version 1, which cannot, so this stands in
for frontend and backend together where a test needs a remembering desktop. It implements what
the host uses, no more:

  RemoteDesktop: CreateSession, SelectDevices, Start and the Notify calls (recorded, nothing else)
  ScreenCast: SelectSources, OpenPipeWireRemote (a connection to this desktop's PipeWire, with
    every node in sight: no restricted permissions as the real frontend sets up)
  Request (Close, Response) and Session (Close, Closed) objects where the real frontend puts them,
  and the properties of both portals.

    fake_portal_frontend.py

Environment and record as for fake_portal_backend.py (ORVALITH_PORTAL_SOURCE, ORVALITH_PORTAL_LOG,
ORVALITH_PORTAL_CONTROL), with these differences in the record: calls are the portal's own
("RemoteDesktop.SelectDevices" with the options the app sent, restore_token included, less the
handle tokens; "ScreenCast.OpenPipeWireRemote"), "app_id" is always "", and a "started" event
that shares with persist_mode 2 carries the "restore_token" it hands out. Sources also stop for
reason "client gone" (the app's bus connection ended, which ends its sessions) and
"portal stopped". As the real frontend does, a Start that did not share (cancelled, failed, its
request closed) closes its session: Closed follows the Response.

Persistence: Start with persist_mode 2 and a restore_token this desktop handed out before shares
the token's window again without the dialog (recorded with "restored": true) and hands out a new
token: tokens are good once. Any other token, or none, opens the dialog the control file answers.
Tokens are kept in $XDG_RUNTIME_DIR/orvalith-portal-tokens.json, so they outlive the app and this
process, but not the desktop. Other persist modes are not remembered.

SIGUSR1 revokes every live session (each emits Closed and its window source ends; the tokens
stay good, as a stopped share does not take the permission back). SIGTERM ends this portal and
every source.
"""

import json
import os
import socket
import sys
import uuid

import dbus
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # no compiled files beside the sources
from fake_portal_common import (PropertiesObject, connect, pick_window, plain,  # noqa: E402
                                record, serve, share_window, stop_source, stream_results, vardict)

NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
SESSION = "org.freedesktop.portal.Session"
REQUEST = "org.freedesktop.portal.Request"
PERSIST_UNTIL_REVOKED = 2
ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"

bus = None
sessions = {}  # session handle -> Session
apps = {}  # unique name of an app with sessions -> the watch on its leaving


def recorded(options):
    """Options as the real frontend hands them on: without the tokens that name its objects."""
    return {k: plain(v) for k, v in options.items()
            if k not in ("handle_token", "session_handle_token")}


def denied(message):
    return dbus.exceptions.DBusException(message, name=ACCESS_DENIED)


def object_path(kind, sender, options, token_key):
    """Where the real frontend puts a request or session: the caller's unique name (":1.42" as
    "1_42") and the token the caller chose."""
    token = str(options.get(token_key, "")) or "t" + uuid.uuid4().hex
    return "%s/%s/%s/%s" % (OBJECT_PATH, kind, sender[1:].replace(".", "_"), token)


def request_path(sender, options):
    return object_path("request", sender, options, "handle_token")


class Tokens:
    """Restore tokens handed out, each with the window it brings back."""

    def __init__(self, path):
        self.path = path

    def _load(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def _save(self, tokens):
        # Whole or not at all: a restart must not find half a file.
        draft = self.path + ".draft"
        with open(draft, "w", encoding="utf-8") as f:
            json.dump(tokens, f)
        os.replace(draft, self.path)

    def hand_out(self, window):
        tokens = self._load()
        token = str(uuid.uuid4())
        tokens[token] = window
        self._save(tokens)
        return token

    def take(self, token):
        """The token's window, or None when it is not one of ours or was used already."""
        tokens = self._load()
        window = tokens.pop(token, None)
        if window is not None:
            self._save(tokens)
        return window


tokens = None


class Request(dbus.service.Object):
    """A request of the app's: the method returns its path, Response comes from there later."""

    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        record({"call": "Request.Close", "handle": self.path})
        self._close()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def respond(self, response, results, then=None):
        """Emitted from the main loop: after the call's reply, which carries the path to watch.
        then() follows, whether the app closed the request meanwhile or not."""
        def emit():
            if not self.closed:
                self.Response(dbus.UInt32(response), vardict(results))
                self._close()
            if then is not None:
                then()
            return False

        GLib.idle_add(emit)

    def _close(self):
        if not self.closed:
            self.closed = True
            self.remove_from_connection()


class Session(PropertiesObject):
    properties = {SESSION: {"version": dbus.UInt32(1)}}

    def __init__(self, sender, handle):
        super().__init__(bus, handle)
        self.handle = handle
        self.sender = sender
        self.device_options = None
        self.source_options = None
        self.source = None
        self.started = False
        self.live = True
        sessions[self.handle] = self

    def end(self, reason):
        if not self.live:
            return
        self.live = False
        sessions.pop(self.handle, None)
        source, self.source = self.source, None
        if source is not None:
            stop_source(self.handle, source, reason)
        self.remove_from_connection()

    @dbus.service.method(SESSION, in_signature="", out_signature="", sender_keyword="sender")
    def Close(self, sender=None):
        if sender != self.sender:
            raise denied("Not your session")
        record({"call": "Session.Close", "session": self.handle})
        self.end("closed")

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


def close(session, reason="not started"):
    """Ends a session as the desktop does, with Closed (from its object, so before it goes)."""
    if session.live:
        session.Closed(vardict({}))
    session.end(reason)


def session_of(handle, sender):
    session = sessions.get(str(handle))
    if session is None or session.sender != sender:
        raise denied("Invalid session")
    return session


def watch_app(sender):
    """Ends the app's sessions when it leaves the bus, as the real frontend does."""
    if sender in apps:
        return

    def owner_changed(owner):
        if owner or sender not in apps:
            return
        apps.pop(sender).cancel()
        for session in [s for s in sessions.values() if s.sender == sender]:
            session.end("client gone")

    apps[sender] = bus.watch_name_owner(sender, owner_changed)


class Portal(PropertiesObject):
    properties = {
        REMOTE_DESKTOP: {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(2)},
        SCREEN_CAST: {"AvailableSourceTypes": dbus.UInt32(7),
                      "AvailableCursorModes": dbus.UInt32(7), "version": dbus.UInt32(4)},
    }

    def __init__(self):
        super().__init__(bus, OBJECT_PATH)

    # -- RemoteDesktop

    @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        handle = request_path(sender, options)
        session_handle = object_path("session", sender, options, "session_handle_token")
        record({"call": "RemoteDesktop.CreateSession", "handle": handle,
                "session": session_handle, "app_id": "", "options": recorded(options)})
        Session(sender, session_handle)
        watch_app(sender)
        Request(handle).respond(0, {"session_handle": dbus.String(session_handle)})
        return handle

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectDevices(self, session_handle, options, sender=None):
        return self._select("RemoteDesktop.SelectDevices", "device_options", session_handle,
                            options, sender)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, session_handle, parent_window, options, sender=None):
        handle = request_path(sender, options)
        record({"call": "RemoteDesktop.Start", "handle": handle, "session": session_handle,
                "app_id": "", "parent_window": parent_window, "options": recorded(options)})
        session = session_of(session_handle, sender)
        if session.started:
            raise denied("Session already started")
        session.started = True
        request = Request(handle)
        answered = []

        def answer(response, results=None, **outcome):
            if answered:
                return
            answered.append(response)
            record(dict({"event": "started", "session": session.handle, "response": response},
                        **outcome))
            # The real frontend closes a session that did not start, and says so.
            request.respond(response, results or {},
                            None if response == 0 else lambda: close(session))

        devices = session.device_options or {}
        results = {"devices": dbus.UInt32(int(devices.get("types", 3)) & 3)}
        if session.source_options is None:
            answer(0, results, restored=False)  # input only: there is nothing to pick
            return handle

        persist = int(devices.get("persist_mode", 0)) == PERSIST_UNTIL_REVOKED
        token = str(devices.get("restore_token", "")) if persist else ""
        remembered = tokens.take(token) if token else None

        def abandoned():
            return not session.live or request.closed

        def fail(why):
            session.source = None
            answer(2, error=why)

        def share(window, restored):
            def shared(source):
                results["streams"] = stream_results(source)
                outcome = {"restored": restored, "node_id": source.node_id,
                           "source_pid": source.process.pid, "window": source.window}
                if persist:
                    new_token = tokens.hand_out(source.window)
                    results["persist_mode"] = dbus.UInt32(PERSIST_UNTIL_REVOKED)
                    results["restore_token"] = dbus.String(new_token)
                    outcome["restore_token"] = new_token
                answer(0, results, **outcome)

            session.source = share_window(window, abandoned, fail, shared)

        if remembered is not None:
            share(remembered, True)
        else:
            pick_window(abandoned, answer, lambda window: share(window, False))
        return handle

    def _notify(self, method, session_handle, options, sender, **args):
        record(dict({"call": "RemoteDesktop." + method, "session": session_handle,
                     "options": plain(options)}, **{k: plain(v) for k, v in args.items()}))
        if not session_of(session_handle, sender).started:
            raise denied("Session not started")

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}udd", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerMotionAbsolute(self, session_handle, options, stream, x, y, sender=None):
        self._notify("NotifyPointerMotionAbsolute", session_handle, options, sender,
                     stream=stream, x=x, y=y)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerButton(self, session_handle, options, button, state, sender=None):
        self._notify("NotifyPointerButton", session_handle, options, sender, button=button,
                     state=state)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}ui", out_signature="",
                         sender_keyword="sender")
    def NotifyPointerAxisDiscrete(self, session_handle, options, axis, steps, sender=None):
        self._notify("NotifyPointerAxisDiscrete", session_handle, options, sender, axis=axis,
                     steps=steps)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu", out_signature="",
                         sender_keyword="sender")
    def NotifyKeyboardKeycode(self, session_handle, options, keycode, state, sender=None):
        self._notify("NotifyKeyboardKeycode", session_handle, options, sender, keycode=keycode,
                     state=state)

    # -- ScreenCast

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectSources(self, session_handle, options, sender=None):
        return self._select("ScreenCast.SelectSources", "source_options", session_handle,
                            options, sender)

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="h",
                         sender_keyword="sender")
    def OpenPipeWireRemote(self, session_handle, options, sender=None):
        record({"call": "ScreenCast.OpenPipeWireRemote", "session": session_handle,
                "options": plain(options)})
        session = session_of(session_handle, sender)
        if session.source is None or session.source.node_id is None:
            raise denied("Session not started")
        runtime = os.environ.get("PIPEWIRE_RUNTIME_DIR") or os.environ["XDG_RUNTIME_DIR"]
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC) as remote:
            remote.connect(os.path.join(runtime, "pipewire-0"))
            return dbus.types.UnixFd(remote)  # a duplicate: this end closes with the block

    # -- shared by both

    def _select(self, call, attribute, session_handle, options, sender):
        """SelectDevices and SelectSources: kept for Start, answered at once."""
        handle = request_path(sender, options)
        record({"call": call, "handle": handle, "session": session_handle, "app_id": "",
                "options": recorded(options)})
        session = session_of(session_handle, sender)
        if session.started:
            raise denied("Session already started")
        setattr(session, attribute, options)
        Request(handle).respond(0, {})
        return handle

    def revoke(self):
        record({"event": "revoke", "sessions": sorted(sessions)})
        for session in list(sessions.values()):
            close(session, "revoked")


def main():
    global bus, tokens
    bus = connect("fake_portal_frontend.py", 1)
    if bus is None:
        return 2
    tokens = Tokens(os.path.join(os.environ["XDG_RUNTIME_DIR"], "orvalith-portal-tokens.json"))
    portal = Portal()

    def end_all():
        for session in list(sessions.values()):
            session.end("portal stopped")

    serve(bus, NAME, portal.revoke, end_all)
    return 0


if __name__ == "__main__":
    sys.exit(main())
