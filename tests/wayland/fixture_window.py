#!/usr/bin/python3
"""A GTK 3 window for the Wayland tests: four solid quadrants whose colours a test can check in the
streamed picture, and a line on stdout for every input event it receives.

  fixture_window.py [--title T] [--width W] [--height H] [--app-id A] [--animate]

--animate scrolls stripes over the whole window on every frame instead of the quadrants (for
benchmarks).

stdin: "next" switches to the inverted colours, "first" back; EOF quits, so no window outlives
the test that started it.

stdout, one line each (coordinates are integers in the window's content):
  ready W H                  the first picture is drawn
  size W H                   a picture of a new size is drawn
  scheme next|first          a switch is drawn
  seat pointer keyboard      the input devices the window can use changed (either, or "none")
  button-press B X Y, button-release B X Y, scroll up|down X Y
  key-press HWCODE NAME, key-release HWCODE NAME
The first four are told after a round trip to the compositor, so it has what they tell of.
"""
import argparse
import os
import sys
import warnings

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

SCHEMES = {
    # top-left, top-right, bottom-left, bottom-right
    "first": ((1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1)),
    "next": ((0, 1, 1), (1, 0, 1), (1, 1, 0), (0, 0, 0)),
}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Orvalith fixture")
    parser.add_argument("--width", type=int, default=400)
    parser.add_argument("--height", type=int, default=300)
    parser.add_argument("--app-id", default="orvalith-fixture")
    parser.add_argument(
        "--animate",
        action="store_true",
        help="scroll diagonal stripes on every frame of the compositor, so every frame changes "
        "nearly every pixel (for benchmarks)",
    )
    return parser.parse_args()


def say(*words):
    print(*words, flush=True)


class Fixture:
    def __init__(self, Gtk, Gdk, args):
        self.Gtk = Gtk
        self.Gdk = Gdk
        self.scheme = "first"
        self.pending_scheme = None
        self.reported_size = None
        self.stdin_buffer = b""

        self.window = Gtk.Window(title=args.title)
        self.window.set_default_size(args.width, args.height)
        self.window.connect("destroy", lambda _w: Gtk.main_quit())
        # Keys reach the toplevel first; listening there needs no focus inside the window.
        self.window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK)
        self.window.connect("key-press-event", self.on_key, "key-press")
        self.window.connect("key-release-event", self.on_key, "key-release")

        self.area = Gtk.DrawingArea()
        self.area.set_can_focus(True)
        self.area.add_events(
            Gdk.EventMask.BUTTON_PRESS_MASK
            | Gdk.EventMask.BUTTON_RELEASE_MASK
            | Gdk.EventMask.SCROLL_MASK
            | Gdk.EventMask.SMOOTH_SCROLL_MASK
        )
        self.area.connect("draw", self.on_draw)
        self.area.connect("button-press-event", self.on_button, "button-press")
        self.area.connect("button-release-event", self.on_button, "button-release")
        self.area.connect("scroll-event", self.on_scroll)
        self.window.add(self.area)
        self.frame = 0
        self.stripes = None
        if args.animate:
            self.area.add_tick_callback(self.on_tick)
        self.window.show_all()
        self.area.grab_focus()

        # Without real devices the compositor's seat gains a pointer or keyboard only when a
        # virtual one appears; events sent before this window has bound it are lost. Only the
        # device manager tells of GTK binding them (the seat's own signals stay silent).
        self.seat = Gdk.Display.get_default().get_default_seat()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            devices = Gdk.Display.get_default().get_device_manager()
        devices.connect("device-added", self.on_devices_changed)
        devices.connect("device-removed", self.on_devices_changed)
        self.reported_seat = None
        GLib.idle_add(self.report_seat)

        GLib.io_add_watch(
            GLib.IOChannel.unix_new(sys.stdin.fileno()),
            GLib.PRIORITY_DEFAULT,
            GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR,
            self.on_stdin,
        )

    def size(self):
        return self.area.get_allocated_width(), self.area.get_allocated_height()

    def on_tick(self, _area, _clock):
        self.frame += 1
        self.area.queue_draw()
        return True

    def draw_stripes(self, cr, _width, _height):
        # One repeating tile moved a little every frame: a single fill, cheap enough for 60 Hz.
        if self.stripes is None:
            import cairo

            tile = cairo.ImageSurface(cairo.FORMAT_RGB24, 16, 16)
            tc = cairo.Context(tile)
            tc.set_source_rgb(0.95, 0.95, 0.92)
            tc.paint()
            tc.set_source_rgb(0.1, 0.1, 0.3)
            tc.set_line_width(6)
            for x in (-16, 0, 16):
                tc.move_to(x, 0)
                tc.line_to(x + 16, 16)
            tc.stroke()
            self.stripes = cairo.SurfacePattern(tile)
            self.stripes.set_extend(cairo.EXTEND_REPEAT)
        matrix = self.stripes.get_matrix()
        matrix.x0 = -((self.frame * 5) % 16)
        self.stripes.set_matrix(matrix)
        cr.set_source(self.stripes)
        cr.paint()

    def draw_quadrants(self, cr, width, height):
        left, top = width // 2, height // 2
        quadrants = (
            (0, 0, left, top),
            (left, 0, width - left, top),
            (0, top, left, height - top),
            (left, top, width - left, height - top),
        )
        for (x, y, w, h), rgb in zip(quadrants, SCHEMES[self.scheme]):
            cr.set_source_rgb(*rgb)
            cr.rectangle(x, y, w, h)
            cr.fill()

    def on_draw(self, _area, cr):
        width, height = self.size()
        if self.frame:
            self.draw_stripes(cr, width, height)
        else:
            self.draw_quadrants(cr, width, height)
        # Sizes are told once drawn: earlier allocations may be the window settling, and a test
        # waits for the picture of the new size, not for the layout.
        if self.reported_size is None:
            self.reported_size = (width, height)
            GLib.idle_add(self.announce, "ready", width, height)
        elif self.reported_size != (width, height):
            self.reported_size = (width, height)
            GLib.idle_add(self.announce, "size", width, height)
        if self.pending_scheme == self.scheme:
            self.pending_scheme = None
            GLib.idle_add(self.announce, "scheme", self.scheme)
        return True

    def announce(self, *words):
        # Idle callbacks run after GTK has committed the frame; the round trip makes sure the
        # compositor has it (or the bound devices) before a test hears of it.
        self.Gdk.Display.get_default().sync()
        say(*words)
        return False

    def on_devices_changed(self, _manager, _device):
        # A removed device is still listed while its signal runs.
        GLib.idle_add(self.report_seat)

    def report_seat(self):
        Caps = self.Gdk.SeatCapabilities
        names = [
            name
            for name, caps in (("pointer", Caps.POINTER), ("keyboard", Caps.KEYBOARD))
            if self.seat.get_slaves(caps)
        ] or ["none"]
        if names != self.reported_seat:
            self.reported_seat = names
            self.announce("seat", *names)
        return False

    def on_button(self, _area, event, kind):
        say(kind, event.button, int(event.x), int(event.y))
        return True

    def on_scroll(self, _area, event):
        Gdk = self.Gdk
        if event.direction == Gdk.ScrollDirection.SMOOTH:
            _ok, _dx, dy = event.get_scroll_deltas()
            # A stop event or a horizontal scroll has no vertical sign to report.
            if dy == 0:
                return True
            direction = "up" if dy < 0 else "down"
        elif event.direction == Gdk.ScrollDirection.UP:
            direction = "up"
        elif event.direction == Gdk.ScrollDirection.DOWN:
            direction = "down"
        else:
            return True
        say("scroll", direction, int(event.x), int(event.y))
        return True

    def on_key(self, _window, event, kind):
        name = self.Gdk.keyval_name(event.keyval) or str(event.keyval)
        say(kind, event.hardware_keycode, name)
        return True

    def on_stdin(self, _channel, _condition):
        # Raw reads: a buffered reader could hold a second line the watch never fires for.
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            self.Gtk.main_quit()
            return False
        self.stdin_buffer += chunk
        while b"\n" in self.stdin_buffer:
            line, self.stdin_buffer = self.stdin_buffer.split(b"\n", 1)
            word = line.decode(errors="replace").strip()
            if word in SCHEMES:
                self.scheme = word
                self.pending_scheme = word
                self.area.queue_draw()
        return True


def main():
    args = parse_args()
    # Before GTK starts: the program name becomes the window's Wayland app_id.
    GLib.set_prgname(args.app_id)
    # A Wayland window whatever the caller's session; no accessibility bus to wait for.
    os.environ["GDK_BACKEND"] = "wayland"
    os.environ["NO_AT_BRIDGE"] = "1"
    from gi.repository import Gdk, Gtk

    if not Gtk.init_check(None)[0]:
        sys.exit(
            "Cannot open the Wayland display (WAYLAND_DISPLAY=%s, XDG_RUNTIME_DIR=%s)"
            % (os.environ.get("WAYLAND_DISPLAY"), os.environ.get("XDG_RUNTIME_DIR"))
        )
    Fixture(Gtk, Gdk, args)
    Gtk.main()


if __name__ == "__main__":
    main()
