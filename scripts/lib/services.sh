# Sourced by run.sh and test.sh: a virtual desktop (Xvfb + openbox, or a headless sway for the
# Wayland backend) and an isolated PulseAudio server with a null sink. Everything started here is
# stopped by stop_services (trap it on EXIT).

services_dir=""
service_pids=()

stop_services() {
  local i pid
  # Last started first: the sample windows and the tone go before the X server and the sound
  # server they use, so none of them complains about losing its connection.
  for ((i = ${#service_pids[@]} - 1; i >= 0; i--)); do
    pid=${service_pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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

# Succeeds when a D-Bus name has an owner on the session bus.
dbus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Starts what a GNOME or KDE session offers a screen-sharing app, less the compositor: a private
# D-Bus session bus, PipeWire with WirePlumber (which links a consumer to the node it targets), the
# fake portal backend of tests/portal and xdg-desktop-portal, which picks that backend for this
# desktop. ORVALITH_PORTAL_SOURCE must name the built pw_window_source, the window the backend
# shares. Exports DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE,
# ORVALITH_PORTAL_LOG (the backend's record), ORVALITH_PORTAL_CONTROL (what its dialog answers),
# ORVALITH_PORTAL_BACKEND_PID (SIGUSR1 there revokes every session), ORVALITH_PORTAL_PID and
# ORVALITH_PIPEWIRE_PID;
# unsets DISPLAY and WAYLAND_DISPLAY, so the host finds no X server and no wlroots compositor and
# takes the portal.
#   start_portal_desktop remembering
# starts tests/portal/fake_portal_frontend.py instead of xdg-desktop-portal, the permission store
# and the backend: a portal whose remote desktop (version 2, which the real frontend here is not)
# remembers shared windows across sessions. Same variables; ORVALITH_PORTAL_PID and
# ORVALITH_PORTAL_BACKEND_PID are both its pid.
start_portal_desktop() {
  local mode=${1:-}
  if [[ -n $mode && $mode != remembering ]]; then
    echo "start_portal_desktop: unknown mode '$mode'" >&2
    return 1
  fi
  services_workdir
  local run="$services_dir/portal" lib portal_dir pid portal_log
  local bus_name=org.freedesktop.impl.portal.desktop.orvalith
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  portal_dir="$lib/../../tests/portal"
  if [[ ! -x ${ORVALITH_PORTAL_SOURCE:-} ]]; then
    echo "ORVALITH_PORTAL_SOURCE must name the built pw_window_source" >&2
    return 1
  fi
  mkdir -p "$run/home" "$run/portals"
  chmod 700 "$run"
  export XDG_RUNTIME_DIR="$run" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=orvalith-test
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  export ORVALITH_PORTAL_LOG=${ORVALITH_PORTAL_LOG:-$services_dir/portal-record.jsonl}
  export ORVALITH_PORTAL_CONTROL=${ORVALITH_PORTAL_CONTROL:-$services_dir/portal-control.json}
  # A developer's own PipeWire must not answer in this desktop's stead.
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
  # The services see this desktop only and keep their state (permission store, WirePlumber's
  # restore files) in a scratch home, so no run leaks into the next or into the user's files.
  local env=(env -i PATH=/usr/bin:/bin HOME="$run/home" XDG_RUNTIME_DIR="$run"
    XDG_CONFIG_HOME="$run/home/config" XDG_DATA_HOME="$run/home/data"
    XDG_STATE_HOME="$run/home/state" XDG_CACHE_HOME="$run/home/cache"
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_SESSION_TYPE=wayland
    XDG_CURRENT_DESKTOP="$XDG_CURRENT_DESKTOP")
  # No service directories: nothing is bus-activated behind stop_services' back (the document
  # portal, a desktop's own portal backends); every service is started and ended here.
  cat >"$run/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  printf '%s\n' "[portal]" "DBusName=$bus_name" \
    "Interfaces=org.freedesktop.impl.portal.ScreenCast;org.freedesktop.impl.portal.RemoteDesktop;" \
    "UseIn=$XDG_CURRENT_DESKTOP" >"$run/portals/orvalith-test.portal"

  "${env[@]}" dbus-daemon --config-file="$run/bus.conf" --nofork >"$services_dir/dbus.log" 2>&1 &
  service_pids+=($!)
  if ! wait_for dbus_name_owned org.freedesktop.DBus; then
    cat "$services_dir/dbus.log" >&2
    return 1
  fi
  "${env[@]}" pipewire >"$services_dir/pipewire.log" 2>&1 &
  service_pids+=($!)
  # A test may end PipeWire under the host.
  export ORVALITH_PIPEWIRE_PID=$!
  if ! wait_for pw-cli info 0; then
    cat "$services_dir/pipewire.log" >&2
    return 1
  fi
  "${env[@]}" wireplumber >"$services_dir/wireplumber.log" 2>&1 &
  service_pids+=($!)
  # WirePlumber makes its second connection ("WirePlumber [export]") once it has loaded its
  # configuration, the policy that links streams included.
  if ! wait_for sh -c 'pw-cli ls Client | grep -q "WirePlumber \[export\]"'; then
    cat "$services_dir/wireplumber.log" >&2
    return 1
  fi
  local fakes=("${env[@]}" ORVALITH_PORTAL_SOURCE="$ORVALITH_PORTAL_SOURCE"
    ORVALITH_PORTAL_LOG="$ORVALITH_PORTAL_LOG" ORVALITH_PORTAL_CONTROL="$ORVALITH_PORTAL_CONTROL")
  if [[ $mode == remembering ]]; then
    portal_log="$services_dir/portal-frontend.log"
    "${fakes[@]}" /usr/bin/python3 "$portal_dir/fake_portal_frontend.py" >"$portal_log" 2>&1 &
    pid=$!
    service_pids+=("$pid")
    export ORVALITH_PORTAL_PID="$pid" ORVALITH_PORTAL_BACKEND_PID="$pid"
  else
    # The frontend keeps restore tokens of persistent sessions there.
    "${env[@]}" /usr/libexec/xdg-permission-store >"$services_dir/permission-store.log" 2>&1 &
    service_pids+=($!)
    if ! wait_for dbus_name_owned org.freedesktop.impl.portal.PermissionStore; then
      cat "$services_dir/permission-store.log" >&2
      return 1
    fi
    # The frontend reads the backend's properties once, when it starts: the backend comes first.
    "${fakes[@]}" /usr/bin/python3 "$portal_dir/fake_portal_backend.py" "$bus_name" \
      >"$services_dir/portal-backend.log" 2>&1 &
    pid=$!
    service_pids+=("$pid")
    export ORVALITH_PORTAL_BACKEND_PID="$pid"
    if ! wait_for dbus_name_owned "$bus_name"; then
      cat "$services_dir/portal-backend.log" >&2
      return 1
    fi
    portal_log="$services_dir/xdg-desktop-portal.log"
    "${env[@]}" XDG_DESKTOP_PORTAL_DIR="$run/portals" /usr/libexec/xdg-desktop-portal --verbose \
      >"$portal_log" 2>&1 &
    service_pids+=($!)
    export ORVALITH_PORTAL_PID=$!
  fi
  # Up once RemoteDesktop answers: the portal (the real frontend once it found the backend) is
  # exported.
  if ! wait_for dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.RemoteDesktop string:version; then
    cat "$portal_log" >&2
    return 1
  fi
}

# Runs a test ("$@") on the services started here, in the background and not exec'd: a signal
# reaches the test at once (a foreground child would hold the caller's trap back until it ended)
# and the caller's EXIT trap still stops the services afterwards. Returns the test's status.
run_test() {
  "$@" <&0 &
  local test_pid=$!
  trap 'kill -TERM "$test_pid" 2>/dev/null || true' INT TERM
  local status=0
  # wait returns early when a signal arrives; the test is then told to stop and waited for again.
  while :; do
    wait "$test_pid" && status=0 || status=$?
    kill -0 "$test_pid" 2>/dev/null || break
  done
  return "$status"
}
