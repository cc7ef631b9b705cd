# Sourced by run.sh and test.sh: a virtual desktop (Xvfb + openbox) and an isolated PulseAudio
# server with a null sink. Everything started here is stopped by stop_services (trap it on EXIT).

services_dir=""
service_pids=()

stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  service_pids=()
  [[ -n $services_dir ]] && rm -rf "$services_dir"
  services_dir=""
}

services_workdir() {
  [[ -n $services_dir ]] || services_dir=$(mktemp -d /tmp/orvalith-services.XXXXXX)
}

# Waits up to ~10 s for a command to succeed.
wait_for() {
  local i
  for i in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Timed out waiting for: $*" >&2
  return 1
}

# Starts Xvfb on the first free display from :90 and openbox on it; exports DISPLAY.
start_virtual_desktop() {
  local width=${1:-1920} height=${2:-1080} n
  services_workdir
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 "${width}x${height}x24" -nolisten tcp -noreset >"$services_dir/xvfb.log" 2>&1 &
    service_pids+=($!)
    export DISPLAY=":$n"
    if wait_for xdpyinfo; then break; fi
    echo "Xvfb on :$n did not start:" >&2
    cat "$services_dir/xvfb.log" >&2
    return 1
  done
  openbox --sm-disable >"$services_dir/openbox.log" 2>&1 &
  service_pids+=($!)
  # The window manager is up once it has claimed the EWMH supporting window.
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# Starts a private PulseAudio server with a null sink as default; exports PULSE_SERVER.
start_sound_server() {
  services_workdir
  local dir="$services_dir/pulse"
  mkdir -p "$dir"
  PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir" HOME="$dir" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --disable-shm=no -L module-native-protocol-unix \
    -L "module-null-sink sink_name=orvalith_null rate=48000" -L module-always-sink \
    >"$dir/pulseaudio.log" 2>&1 &
  service_pids+=($!)
  export PULSE_SERVER="unix:$dir/native"
  wait_for pactl info || { cat "$dir/pulseaudio.log" >&2; return 1; }
  pactl set-default-sink orvalith_null
}
