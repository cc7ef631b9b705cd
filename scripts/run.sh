#!/usr/bin/env bash
# Installs what is missing, builds and starts the host. With $DISPLAY set it opens the host's
# window and tray icon on that desktop. Without $DISPLAY it brings up an embedded virtual desktop
# (Xvfb, a window manager, sample windows, a PulseAudio null sink) and serves it, headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALITH_TESTS=OFF >/dev/null
ninja -C build -j2

mode=()
if [[ -z ${DISPLAY:-} ]]; then
  mode=(--headless)
  source scripts/lib/services.sh
  trap stop_services EXIT
  start_virtual_desktop
  start_sound_server
  xclock -update 1 -geometry 400x400+40+40 &
  service_pids+=($!)
  xeyes -geometry 300x200+500+40 &
  service_pids+=($!)
  # Something to hear: a quiet 440 Hz tone on the desktop's default sink.
  ffmpeg -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -af volume=0.3 \
    -ac 2 -f s16le - | pacat --raw --format=s16le --rate=48000 --channels=2 &
  service_pids+=($!)
  echo "Embedded virtual desktop on $DISPLAY (sound server $PULSE_SERVER)" >&2
  echo "A headset on the network streams once approved: when the log says it \"wants to stream" \
    "from this computer\", run in another shell: build/orvalith-host --approve ITS-ADDRESS" >&2
fi

build/orvalith-host "${mode[@]}" "$@" &
host=$!
trap 'kill -TERM $host 2>/dev/null; wait $host; stop_services 2>/dev/null || true' EXIT INT TERM
wait $host
