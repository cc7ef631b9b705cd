# Sourced by run.sh and test.sh: a virtual desktop (Xvfb + openbox, or a headless sway for the
# Wayland backend) and an isolated PulseAudio server with a null sink. Everything started here is
# stopped by stop_services (trap it on EXIT).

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
  # X11 tests stay on Xvfb even when started from a developer's Wayland session.
  unset WAYLAND_DISPLAY SWAYSOCK
  export XDG_SESSION_TYPE=x11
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

# Starts a headless sway (software rendering, one output of the given size) with a runtime dir of
# its own; exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK and XDG_SESSION_TYPE and unsets
# DISPLAY.
start_wayland_desktop() {
  local width=${1:-1280} height=${2:-720}
  services_workdir
  local run="$services_dir/wayland" uid pid
  local as_user=()
  mkdir -p "$run"
  if [[ $(id -u) -eq 0 ]]; then
    # sway refuses to run as root: it runs as nobody, who must be able to reach its runtime dir.
    uid=65534
    as_user=(setpriv "--reuid=$uid" "--regid=$uid" --clear-groups)
    chmod 711 "$services_dir"
    chown "$uid:$uid" "$run"
  else
    uid=$(id -u)
  fi
  chmod 700 "$run"
  # Floating windows keep the size they ask for, as on the X11 desktop; no borders, so a window's
  # picture is its content alone.
  printf '%s\n' "output HEADLESS-1 resolution ${width}x${height}" "default_border none" \
    "default_floating_border none" "xwayland disable" "focus_follows_mouse no" \
    'for_window [app_id=".*"] floating enable' >"$run/sway.conf"
  chmod 644 "$run/sway.conf"
  # setpriv and env exec, so the pid recorded is sway's own and stop_services ends it.
  "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$run/sway.conf" >"$services_dir/sway.log" 2>&1 &
  pid=$!
  service_pids+=("$pid")
  export XDG_RUNTIME_DIR="$run"
  export SWAYSOCK="$run/sway-ipc.$uid.$pid.sock"
  # Whatever session this runs from, what is started from here is on this desktop.
  export XDG_SESSION_TYPE=wayland
  unset DISPLAY
  if ! wait_for wayland_socket_name || ! wait_for test -S "$SWAYSOCK" ||
    ! wait_for swaymsg -t get_outputs; then
    echo "sway did not start:" >&2
    cat "$services_dir/sway.log" >&2
    return 1
  fi
  # The socket's name, not its path: GTK 3 fails to connect with an absolute WAYLAND_DISPLAY.
  WAYLAND_DISPLAY=$(wayland_socket_name)
  export WAYLAND_DISPLAY
}

# Prints the name of the compositor's socket in $XDG_RUNTIME_DIR; fails while there is none.
wayland_socket_name() {
  local socket
  for socket in "$XDG_RUNTIME_DIR"/wayland-[0-9]*; do
    [[ -S $socket ]] && { echo "${socket##*/}"; return 0; }
  done
  return 1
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
