#!/usr/bin/env bash
# Installs what is missing, builds and starts the host. With $DISPLAY set it opens the host's
# window and tray icon on that desktop. On a Wayland desktop without $DISPLAY (no XWayland) it
# serves that desktop headless. Without either it brings up an embedded virtual desktop (Xvfb, a
# window manager, sample windows, a PulseAudio null sink) and serves it, headless.
# `scripts/run.sh --wayland [HOST OPTIONS]` does the same on an embedded headless sway, whatever
# the session.
set -euo pipefail
cd "$(dirname "$0")/.."

wayland=false
if [[ ${1:-} == --wayland ]]; then
  wayland=true
  shift
fi

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALITH_TESTS=OFF >/dev/null
ninja -C build -j2

start_sample_x11_windows() {
  # Their font warnings are no concern of the host's: they go to a log of their own.
  xclock -update 1 -geometry 400x400+40+40 2>"$services_dir/xclock.log" &
  service_pids+=($!)
  xeyes -geometry 300x200+500+40 2>"$services_dir/xeyes.log" &
  service_pids+=($!)
}

start_sample_wayland_windows() {
  foot --app-id orvalith-clock --title "Orvalith clock" -W 60x12 \
    sh -c 'while :; do clear; date; sleep 1; done' >"$services_dir/foot.log" 2>&1 &
  service_pids+=($!)
  # The fixture quits when its stdin closes: this sleeper holds it open until the services stop.
  local hold
  exec {hold}< <(exec sleep infinity)
  service_pids+=($!)
  tests/wayland/fixture_window.py --title "Orvalith sample" --width 480 --height 360 \
    --app-id orvalith-sample <&"$hold" >"$services_dir/fixture.log" 2>&1 &
  service_pids+=($!)
  exec {hold}<&-
  # Moving a window succeeds once it is mapped (and floating, as every window is there).
  if ! wait_for swaymsg '[app_id="orvalith-clock"] move position 40 40' ||
    ! wait_for swaymsg '[app_id="orvalith-sample"] move position 640 200'; then
    cat "$services_dir/foot.log" "$services_dir/fixture.log" >&2
    return 1
  fi
}

mode=()
if ! $wayland && [[ -z ${DISPLAY:-} && -n ${WAYLAND_DISPLAY:-} ]]; then
  # The window needs an X11 display (XWayland) to show; the host serves the desktop all the same.
  mode=(--headless)
  echo "Serving the Wayland desktop $WAYLAND_DISPLAY headless (no \$DISPLAY for the host's window)" >&2
elif $wayland || [[ -z ${DISPLAY:-} ]]; then
  mode=(--headless)
  source scripts/lib/services.sh
  trap stop_services EXIT
  if $wayland; then
    start_wayland_desktop 1280 720
    start_sound_server
    start_sample_wayland_windows
    desktop="headless sway on WAYLAND_DISPLAY=$WAYLAND_DISPLAY (XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR)"
  else
    start_virtual_desktop
    start_sound_server
    start_sample_x11_windows
    desktop="virtual desktop on $DISPLAY"
  fi
  # Something to hear: a quiet 440 Hz tone on the desktop's default sink.
  # Its own log: stopping it breaks the pipe, which is no news.
  ffmpeg -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -af volume=0.3 \
    -ac 2 -f s16le - 2>"$services_dir/tone.log" |
    pacat --raw --format=s16le --rate=48000 --channels=2 2>>"$services_dir/tone.log" &
  service_pids+=($!)
  echo "Embedded $desktop (sound server $PULSE_SERVER)" >&2
  echo "A headset on the network streams once approved: when the log says it \"wants to stream" \
    "from this computer\", run in another shell: build/orvalith-host --approve ITS-ADDRESS" >&2
fi

build/orvalith-host "${mode[@]}" "$@" &
host=$!
# Every step may fail (the host may have ended already): under set -e a failing one would end the
# trap before the services are stopped.
trap 'kill -TERM $host 2>/dev/null || true; wait $host || true; stop_services 2>/dev/null || true' \
  EXIT INT TERM
wait $host
